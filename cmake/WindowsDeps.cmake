# The libraries of the Windows build, from the static sysroot that
# scripts/windows-deps builds (WIN_SYSROOT, set by the toolchain file). The
# targets carry the names that the Linux build gets from Debian's packages, so
# that the layers link the same names on both systems.
if(NOT EXISTS ${WIN_SYSROOT}/include/httplib.h)
  message(FATAL_ERROR "No Windows sysroot in ${WIN_SYSROOT}: run scripts/windows-deps first")
endif()

# Static libraries only: CMake's Windows platform prefers the import library
# of a DLL (libz.dll.a of Debian's zlib beside libz.a), and the program file
# would then need that DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# header-only libraries, copied into the sysroot
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${WIN_SYSROOT}/include)
add_library(tl::expected INTERFACE IMPORTED)
target_include_directories(tl::expected INTERFACE ${WIN_SYSROOT}/include)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libssl libcrypto)
# cpp-httplib's whole header (Debian's -dev one is split from a shared
# library) with TLS through OpenSSL, which takes the root certificates of the
# Windows store
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${WIN_SYSROOT}/include)
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE PkgConfig::OPENSSL ws2_32 crypt32)

# The system libraries of the platform layer; the rest of the Windows API the
# program calls by name from its DLL (wevtapi, iphlpapi).
# ntdll for the opening of files relative to an open folder.
set(TALLOX_WINDOWS_LIBS ws2_32 crypt32 bcrypt advapi32 shell32 ole32 uuid user32 ntdll)

# The C runtime's POSIX names (localtime_r and the like)
add_compile_definitions(_POSIX_C_SOURCE=200809L NOMINMAX)

# libcrypto for the tunnel's primitives; the static library needs Winsock and
# the crypto API of Windows at every link
find_package(OpenSSL REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
