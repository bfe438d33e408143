# Toolchain of the WebAssembly build (`cmake --preset wasm`): emscripten's
# own CMake platform, from the emscripten whose em-config is on PATH
# (Debian's package, or an emsdk), and the flags that every object of the
# module must share.
find_program(TOVRA_EM_CONFIG em-config)
if(NOT TOVRA_EM_CONFIG)
  message(FATAL_ERROR "The WebAssembly build needs emscripten's em-config on PATH (Debian: emscripten)")
endif()
execute_process(COMMAND ${TOVRA_EM_CONFIG} EMSCRIPTEN_ROOT OUTPUT_VARIABLE TOVRA_EMSCRIPTEN_ROOT
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${TOVRA_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
  message(FATAL_ERROR "em-config gives no emscripten root with its CMake platform (${TOVRA_EMSCRIPTEN_ROOT})")
endif()
include(${TOVRA_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

# The library's exceptions as WebAssembly's own: no JavaScript between the
# throw and the catch, and nothing for the module to import for them.
# Bulk memory: memcpy and memset as single instructions.
set(CMAKE_C_FLAGS_INIT "-fwasm-exceptions -mbulk-memory -msimd128")
set(CMAKE_CXX_FLAGS_INIT "-fwasm-exceptions -mbulk-memory -msimd128")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fwasm-exceptions -mbulk-memory -msimd128")

# Debian's emscripten finds the acorn its JavaScript passes load only on
# NODE_PATH; the links run with it there.
if(EXISTS /usr/share/nodejs/acorn)
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env "NODE_PATH=/usr/share/nodejs:$ENV{NODE_PATH}")
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_C_LINKER_LAUNCHER})
endif()
