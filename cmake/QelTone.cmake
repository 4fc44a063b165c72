# The build keeps the layers: every target says its own include path,
# options and links, and nothing is set for the whole tree.

# qeltone_options(TARGET): the warnings and the chosen sanitizer, for one
# of our own targets (libraries, programs, tests, benchmarks). The fuzz
# build (fuzz/, QELTONE_FUZZ) instruments every one of them for libFuzzer,
# so that the fuzzers see the coverage of the libraries they call.
function(qeltone_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  if(QELTONE_FUZZ)
    target_compile_options(${target} PRIVATE -g -O1 -fno-omit-frame-pointer
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(QELTONE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(QELTONE_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# qeltone_include_root(FOLDER OUT): a folder of its own in the build tree
# that holds only FOLDER (a link to it), so that "FOLDER/x.h" is found by the
# targets that use this root and by no others. OUT receives the root.
function(qeltone_include_root folder out)
  string(REPLACE "/" "_" tag ${folder})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${tag})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${QELTONE_ROOT}/${folder} ${root}/${folder} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# qeltone_library(NAME [SOURCES file...] [EXCLUDE file...] [LINK lib...] [PRIVATE_LINK lib...] [QT])
# A static library of the given sources (default: every .cpp in the
# current folder but the excluded ones). Its headers are included by their
# folder ("synth/oscillator.h"): the folder's root is its public include
# path, so a target that does not link the library cannot include them.
# LINK is public (its headers name the other library's), PRIVATE_LINK only
# what the sources use; QT links Qt Widgets privately, with moc.
function(qeltone_library name)
  cmake_parse_arguments(arg "QT" "" "SOURCES;EXCLUDE;LINK;PRIVATE_LINK" ${ARGN})
  if(arg_SOURCES)
    list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(f IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  file(RELATIVE_PATH folder ${QELTONE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  qeltone_include_root(${folder} root)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${arg_LINK} PRIVATE ${arg_PRIVATE_LINK})
  qeltone_options(${name})
  if(arg_QT)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()
