#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "App/AppDelegate.h"
class ModelContainer;

// Writes one line "step <name>" to the "Lifecycle" log as a start-up or shutdown step begins, so
// the order can be followed in the log (and checked by tests against a real launch).
void recordLaunchStep(const char* name);

// The application value: builds the store container, starts the library, the per-display
// assignments and the cache manager, then hands over to its delegate for the rest of the launch
// and for the quit.
class CorvanaApp : public QObject {
    Q_OBJECT
public:
    explicit CorvanaApp(QObject* parent = nullptr);
    ~CorvanaApp() override;

    // True when the test harness runs the program: the key "XCTestConfigurationFilePath" is in
    // the environment, whatever its value. Computed once.
    static bool isUnderTestHarness();

    // Builds the container and starts the library services; false when the program must stop.
    bool init();
    // The delegate's launch callbacks, in the platform's order.
    void launch();
    // The delegate's quit step.
    void shutdown();

    // Gives the cache manager the engine's and the marketplace's caches to clear.
    static void attachCacheOwners();

    AppDelegate* appDelegate() const { return m_appDelegate; }
    ModelContainer* sharedModelContainer() const { return m_sharedModelContainer.get(); }

private:
    bool createModelContainer();
    void startLibraryServices();

    std::unique_ptr<ModelContainer> m_sharedModelContainer;
    QPointer<AppDelegate> m_appDelegate;
};
