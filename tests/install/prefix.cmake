# Run by CTest: installs the build folder BUILD with --prefix /prefix under
# DESTDIR=STAGE, so that a destination that ignores the prefix lands in STAGE
# too instead of in the system, and checks that the one file installed is the
# module at /prefix/<the platlib of PYTHON, relative to its sys.exec_prefix>.
#
# usage: cmake -DBUILD=<dir> -DPYTHON=<python> -DSTAGE=<dir> -P prefix.cmake
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${STAGE}"
                        "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /prefix
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PYTHON}" -I -c "import os, sys, sysconfig; \
print(os.path.relpath(sysconfig.get_path('platlib'), sys.exec_prefix))"
                OUTPUT_VARIABLE platlib OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
set(expected "prefix/${platlib}/_pyzel.abi3.so")
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "cmake --install --prefix /prefix installed [${installed}]; expected [${expected}]")
endif()
file(REMOVE_RECURSE "${STAGE}")
