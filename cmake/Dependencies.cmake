# Every third-party library, found once for all targets.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(AVAHI IMPORTED_TARGET avahi-client)

# Desktop host and console.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Network WebSockets Multimedia Test)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
