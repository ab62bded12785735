#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include <QMainWindow>

class ModelContainer;

// The application value: builds the shared services in order at launch and takes them down at
// quit. Each start-up step is named so the order can be followed in the log and in tests.
class CorvanaApp : public QObject {
    Q_OBJECT
public:
    explicit CorvanaApp(QObject* parent = nullptr);
    ~CorvanaApp() override;

    // True when the test harness runs the program ("XCTestConfigurationFilePath" is set): then
    // nothing of the start-up runs.
    static bool isUnderTestHarness();

    // Runs the start-up order; returns false when the program must stop.
    bool launch();
    // Stops what launch started, in reverse.
    void shutdown();

    // The names of the steps that ran, in order.
    const QStringList& completedSteps() const { return m_completed; }
    QMainWindow* mainWindow() const { return m_mainWindow; }
    // The library store, made first at launch; none under the test harness.
    ModelContainer* sharedModelContainer() const { return m_sharedModelContainer.get(); }

private:
    struct Step {
        QString name;
        std::function<bool()> run;
    };
    std::vector<Step> startupSteps();
    std::vector<Step> launchFinishedSteps();
    bool runSteps(const std::vector<Step>& steps);
    void showMainWindow();

    bool createModelContainer();

    std::unique_ptr<ModelContainer> m_sharedModelContainer;
    QStringList m_completed;
    QPointer<QMainWindow> m_mainWindow;
};
