# Both arithmetic paths of the libraries, side by side, for the tests that
# compare their bits and the benchmarks that compare their times:
# numbers_fast / numbers_plain, linalg_fast / linalg_plain and
# decomposition_fast / decomposition_plain. The variant that
# SVD_FAST_ARITHMETIC selects is the library itself; the other one is built
# from the same sources with the opposite setting, which numbers_<other>
# carries to the twins above it as numbers carries it to linalg.
include_guard(GLOBAL)

# <variant>, built from the sources of <target> with its include directories,
# compile definitions and libraries, SVD_FAST_ARITHMETIC set to <fast>, and
# each library named in <twins> swapped for its twin <library>_<suffix>.
function(_svd_arithmetic_twin target variant fast suffix twins)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(absolute_sources "")
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    list(APPEND absolute_sources "${source}")
  endforeach()
  add_library(${variant} STATIC EXCLUDE_FROM_ALL ${absolute_sources})
  foreach(property IN ITEMS INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
                            COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS
                            LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${target} ${property})
    if(NOT value)
      continue()
    endif()
    list(TRANSFORM value REPLACE "^SVD_FAST_ARITHMETIC=.*$" "SVD_FAST_ARITHMETIC=${fast}")
    foreach(library IN LISTS twins)
      # A private link of a static library shows up as $<LINK_ONLY:library>.
      list(TRANSFORM value REPLACE "^${library}$" "${library}_${suffix}")
      list(TRANSFORM value REPLACE "^\\$<LINK_ONLY:${library}>$" "$<LINK_ONLY:${library}_${suffix}>")
    endforeach()
    set_property(TARGET ${variant} PROPERTY ${property} "${value}")
  endforeach()
endfunction()

function(svd_add_arithmetic_variants)
  if(TARGET numbers_fast)
    return()
  endif()
  if(SVD_FAST_ARITHMETIC)
    set(selected fast)
    set(other plain)
    set(other_value 0)
  else()
    set(selected plain)
    set(other fast)
    set(other_value 1)
  endif()
  set(twins "")
  foreach(library IN ITEMS numbers linalg decomposition)
    add_library(${library}_${selected} ALIAS ${library})
    _svd_arithmetic_twin(${library} ${library}_${other} ${other_value} ${other} "${twins}")
    list(APPEND twins ${library})
  endforeach()
endfunction()
