# Every outside library the project links, found once.
find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Widgets Network DBus Concurrent OpenGL OpenGLWidgets
  WebEngineWidgets WebChannel Multimedia)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MPV REQUIRED IMPORTED_TARGET mpv)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-ewmh xcb-keysyms)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
find_library(GIF_LIBRARY gif REQUIRED)
find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
add_library(corvana_gif INTERFACE)
target_link_libraries(corvana_gif INTERFACE ${GIF_LIBRARY})
target_include_directories(corvana_gif INTERFACE ${GIF_INCLUDE_DIR})
find_package(Threads REQUIRED)
