# The README's quick start builds the `demo` target alone; `cmake --install`
# right after it must find every file it installs. Asks Ninja for all that
# `demo` is built from and checks that each installed target's file is
# among them.
#   cmake -DBUILD=<build dir> -DFILES=<file;file...> -P quick_start_install.cmake
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ninja -C ${BUILD} -t inputs demo OUTPUT_VARIABLE inputs RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ninja -t inputs demo failed (${status})")
endif()
string(REPLACE "\n" ";" inputs "${inputs}")
set(missing)
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH relative ${BUILD} ${file})
  if(NOT relative IN_LIST inputs)
    list(APPEND missing ${relative})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "`--target demo` does not build what `cmake --install` installs: ${missing}")
endif()
