# Every code example of README.md and doc/*.md, built and run by
# tests/doc_examples.py: one test per page, DocExamples.<page>. C and C++
# examples link the shared library as a user's program does; the Python
# ones import the module built here. The sanitizer builds leave them out,
# as they leave out the Python module: a program linked against an
# instrumented library needs the sanitizer's run-time library first.
if(TOVRA_SANITIZE OR TOVRA_TSAN OR NOT TARGET tovra_shared)
  return()
endif()
set(doc_python ${Python3_EXECUTABLE})
if(NOT doc_python)
  find_program(doc_python NAMES python3)
endif()
if(NOT doc_python)
  message(STATUS "Documentation examples: not run (no python3)")
  return()
endif()
set(doc_pythonpath)
if(TARGET tovra_python)
  set(doc_pythonpath --pythonpath ${PROJECT_BINARY_DIR}/python)
endif()
file(GLOB doc_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.md)
foreach(page ${PROJECT_SOURCE_DIR}/README.md ${doc_pages})
  get_filename_component(name ${page} NAME_WE)
  add_test(NAME DocExamples.${name}
           COMMAND ${doc_python} ${PROJECT_SOURCE_DIR}/tests/doc_examples.py
                   --cc ${CMAKE_C_COMPILER} --cxx ${CMAKE_CXX_COMPILER}
                   --include ${PROJECT_SOURCE_DIR}/lib --include ${TOVRA_GENERATED_INCLUDE}
                   --library $<TARGET_FILE:tovra_shared> --tovra $<TARGET_FILE:tovra> ${doc_pythonpath} ${page})
endforeach()
