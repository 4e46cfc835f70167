# The program's libraries by layer, lowest first:
#
#   corbel_link     link/: the serial port, frames, trace        Qt Core
#   corbel_model    plain logic of every subsystem               + Qt Gui
#   corbel_widgets  windows and dialogs                          + Qt Widgets
#   corbel_cli      corbel-cli's commands (beside the widgets, never on them)
#
# A library links only the ones below it, and its headers are reachable only
# through it: corbel_sources() links each header into
# <build>/include/<library>/<folder>/<name>.h, and that folder is the
# library's one include directory. An #include against the direction names a
# header that is not on the include path, so it fails to build.

# Links made by an earlier configure would let a header that moved to another
# layer be found in its old one.
file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/include)

function(corbel_layer lib)
  add_library(${lib} STATIC)
  target_include_directories(${lib} PUBLIC ${CMAKE_BINARY_DIR}/include/${lib})
endfunction()

# corbel_sources(<library> <files...>): files of the calling folder.
function(corbel_sources lib)
  foreach(f ${ARGN})
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "${src} is listed for ${lib} but does not exist")
    endif()
    target_sources(${lib} PRIVATE ${src})
    if(f MATCHES "\\.h$")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      set(staged ${CMAKE_BINARY_DIR}/include/${lib}/${rel})
      get_filename_component(dir ${staged} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${src} ${staged} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# corbel_header_library(<interface library> <files...>): a header-only library of the
# calling folder (the test and bench fixtures).
function(corbel_header_library lib)
  add_library(${lib} INTERFACE)
  target_include_directories(${lib} INTERFACE ${CMAKE_BINARY_DIR}/include/${lib})
  foreach(f ${ARGN})
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "${src} is listed for ${lib} but does not exist")
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    set(staged ${CMAKE_BINARY_DIR}/include/${lib}/${rel})
    get_filename_component(dir ${staged} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${src} ${staged} SYMBOLIC)
  endforeach()
endfunction()
