# Every library the tree uses, found once. Targets are linked PRIVATE by the packages that need them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)                                 # fmt::fmt
find_package(nlohmann_json 3.11 REQUIRED)                  # nlohmann_json::nlohmann_json
find_package(GTest 1.12 REQUIRED)                          # GTest::gtest_main GTest::gmock
find_package(Boost 1.74 REQUIRED COMPONENTS system)        # Boost::headers Boost::system
find_package(OpenSSL 3.0 REQUIRED)                         # OpenSSL::SSL OpenSSL::Crypto
find_package(ZLIB REQUIRED)                                # ZLIB::ZLIB
find_package(CURL 7.88 REQUIRED)                           # CURL::libcurl
find_package(SQLite3 REQUIRED)                             # SQLite::SQLite3
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)      # ICU::uc ICU::i18n
find_package(tomlplusplus 3.3 REQUIRED)                    # tomlplusplus::tomlplusplus
find_package(LibArchive 3.6 REQUIRED)                      # LibArchive::LibArchive
find_package(LibXml2 REQUIRED)                             # LibXml2::LibXml2
find_package(yaml-cpp 0.7 REQUIRED)                        # yaml-cpp
find_package(pugixml 1.13 REQUIRED)                        # pugixml::pugixml
find_package(libssh 0.10 CONFIG REQUIRED)                  # ssh
find_package(LibtorrentRasterbar 2.0 REQUIRED)             # LibtorrentRasterbar::torrent-rasterbar
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)        # PkgConfig::RE2
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
pkg_check_modules(LDNS REQUIRED IMPORTED_TARGET ldns)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
