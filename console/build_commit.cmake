# Writes OUTPUT, a header defining SVD_BUILD_COMMIT: the git commit of
# SOURCE_DIR ("-dirty" when its files differ), or "unknown" outside a git
# checkout (a tarball). Rewritten only when the commit changes, so that a
# build without a new commit recompiles nothing.
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  # The sources' own checkout only: a tarball unpacked inside another
  # repository must not take that repository's commit.
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_checkout ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(NOT no_checkout)
    file(REAL_PATH "${top}" top)
  endif()
endif()
if(GIT_FOUND AND NOT no_checkout AND top STREQUAL source)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty --abbrev=12 --exclude=*
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND described)
    set(commit "${described}")
  endif()
endif()
file(WRITE ${OUTPUT}.new "#define SVD_BUILD_COMMIT \"${commit}\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
