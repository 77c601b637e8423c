# svd4096: the library that other programs link, and its installation as a
# CMake package and a pkg-config module. It holds the objects of the layers
# below the console (parallel, numbers, linalg, decomposition), which the
# build itself keeps as separate archives; BUILD_SHARED_LIBS makes it shared.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(svd_layers parallel numbers linalg decomposition)
# The headers a caller includes, installed flat under include/svd4096/ where
# they find each other by their quoted names. A header is public by being
# listed here; whatever else the layers hold stays in the build.
set(svd_public_headers
  ${PROJECT_SOURCE_DIR}/include/svd4096/svd4096.hpp
  ${PROJECT_SOURCE_DIR}/parallel/include/parallel.hpp
  ${PROJECT_SOURCE_DIR}/numbers/include/numbers.hpp
  ${PROJECT_SOURCE_DIR}/linalg/include/linalg.hpp
  ${PROJECT_SOURCE_DIR}/decomposition/include/decomposition.hpp
)

if(SVD_FAST_ARITHMETIC)
  set(SVD_FAST_ARITHMETIC_VALUE 1)
else()
  set(SVD_FAST_ARITHMETIC_VALUE 0)
endif()

set(svd_object_files "")
foreach(layer IN LISTS svd_layers)
  list(APPEND svd_object_files $<TARGET_OBJECTS:${layer}>)
endforeach()
add_library(svd4096 ${svd_object_files})
add_library(svd4096::svd4096 ALIAS svd4096)
if(BUILD_SHARED_LIBS)
  set_target_properties(${svd_layers} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
set_target_properties(svd4096 PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})

set(svd_build_include_directories ${PROJECT_SOURCE_DIR}/include)
foreach(layer IN LISTS svd_layers)
  list(APPEND svd_build_include_directories ${PROJECT_SOURCE_DIR}/${layer}/include)
endforeach()
target_include_directories(svd4096 INTERFACE
  "$<BUILD_INTERFACE:${svd_build_include_directories}>"
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The headers' inline arithmetic is chosen by SVD_FAST_ARITHMETIC and calls
# MPFR and GMP, so a caller compiles with the library's setting and links both;
# the refinement's start links LAPACKE, from the system's library directory.
target_compile_definitions(svd4096 INTERFACE SVD_FAST_ARITHMETIC=${SVD_FAST_ARITHMETIC_VALUE})
target_link_libraries(svd4096 PUBLIC OpenMP::OpenMP_CXX Boost::headers MPFR::MPFR GMP::GMP lapacke)
target_compile_features(svd4096 PUBLIC cxx_std_20)

set(svd_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/svd4096)
install(TARGETS svd4096 EXPORT svd4096Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${svd_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/svd4096)
install(EXPORT svd4096Targets NAMESPACE svd4096:: DESTINATION ${svd_package_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/svd4096Config.cmake.in
  ${PROJECT_BINARY_DIR}/svd4096Config.cmake INSTALL_DESTINATION ${svd_package_dir})
# While the version is 0.x a minor release may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/svd4096ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/svd4096Config.cmake
  ${PROJECT_BINARY_DIR}/svd4096ConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/FindGMP.cmake
  ${CMAKE_CURRENT_LIST_DIR}/FindMPFR.cmake
  DESTINATION ${svd_package_dir})

# The .pc file finds the prefix from its own place, so that the tree can be
# installed anywhere (cmake --install --prefix) and moved afterwards.
set(svd_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH SVD_PC_PREFIX_FROM_PCFILEDIR /prefix/${svd_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" SVD_PC_PREFIX_FROM_PCFILEDIR "${SVD_PC_PREFIX_FROM_PCFILEDIR}")
set(SVD_PC_BOOST_CFLAGS "")
get_target_property(svd_boost_include_directories Boost::headers INTERFACE_INCLUDE_DIRECTORIES)
foreach(directory IN LISTS svd_boost_include_directories)
  if(NOT directory IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND SVD_PC_BOOST_CFLAGS " -I${directory}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/svd4096.pc.in ${PROJECT_BINARY_DIR}/svd4096.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/svd4096.pc DESTINATION ${svd_pc_dir})
