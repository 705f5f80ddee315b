# Dependencies of the Windows cross build (scripts/windows-build.sh): static
# libraries built from Debian's source packages under
# ${NORVAK_WINDOWS_DEPS}/prefix, and the header-only ones through
# ${NORVAK_WINDOWS_DEPS}/headers. Each is offered under the target name the
# native build gets from find_package.
set(_deps_prefix ${NORVAK_WINDOWS_DEPS}/prefix)
set(_deps_headers ${NORVAK_WINDOWS_DEPS}/headers)

find_package(Threads REQUIRED)
# One executable that needs no DLL beside it.
add_link_options(-static)

function(_norvak_static_lib target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${_deps_prefix}/lib/${file}
    INTERFACE_INCLUDE_DIRECTORIES ${_deps_prefix}/include)
endfunction()

# Asio over Winsock; Boost.Context switches stacks with Windows fibers, which
# needs none of its compiled (assembly) parts.
add_library(norvak_boost_headers INTERFACE)
target_include_directories(norvak_boost_headers SYSTEM INTERFACE ${_deps_headers})
target_link_libraries(norvak_boost_headers INTERFACE ws2_32 mswsock)
add_library(Boost::context ALIAS norvak_boost_headers)
target_compile_definitions(norvak_boost_headers INTERFACE BOOST_USE_WINFIB)

# Boost.URL's compiled part, from its single-file source form.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/boost_url_src.cpp CONTENT "#include <boost/url/src.hpp>\n")
add_library(norvak_boost_url STATIC ${CMAKE_BINARY_DIR}/boost_url_src.cpp)
target_link_libraries(norvak_boost_url PUBLIC norvak_boost_headers)
add_library(Boost::url ALIAS norvak_boost_url)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_deps_headers})

_norvak_static_lib(fmt::fmt libfmt.a)

_norvak_static_lib(PkgConfig::NGHTTP2 libnghttp2.a)
set_property(TARGET PkgConfig::NGHTTP2 PROPERTY INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)

_norvak_static_lib(norvak_zlib libz.a)

_norvak_static_lib(PkgConfig::HIREDIS libhiredis.a)
set_property(TARGET PkgConfig::HIREDIS PROPERTY INTERFACE_LINK_LIBRARIES ws2_32)

# libcurl with Schannel (the system's TLS and trusted roots) and nghttp2.
_norvak_static_lib(CURL::libcurl libcurl.a)
set_target_properties(CURL::libcurl PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "PkgConfig::NGHTTP2;norvak_zlib;ws2_32;crypt32;secur32;bcrypt;advapi32")

if(NORVAK_BUILD_TESTS)
  _norvak_static_lib(GTest::gtest libgtest.a)
  set_property(TARGET GTest::gtest PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)
  _norvak_static_lib(GTest::gtest_main libgtest_main.a)
  set_property(TARGET GTest::gtest_main PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)
endif()
