# Windows programs carry the top project's version and their build date in the file's version
# resource (what a file's Properties > Details shows). Included once from the top CMakeLists.txt:
# at the end of that file, every program it defines gets its resource, so a new program there
# needs nothing more.
#
# The resource is written at build time, and rewritten only when its text changes, so the date is
# the day of the build rather than of the configure, and an unchanged day relinks nothing. The
# date is UTC; SOURCE_DATE_EPOCH fixes it for a reproducible build.
#
# The same file, run with cmake -P, writes one program's resource from VersionResource.rc.in.

if(CMAKE_SCRIPT_MODE_FILE)
  string(TIMESTAMP BUILD_DATE "%Y-%m-%d" UTC)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/VersionResource.rc.in ${OUTPUT} @ONLY)
  return()
endif()

# A program defined elsewhere (in a subdirectory) gets its resource from
# psu_add_version_resource(<target>), which does nothing on other systems.
function(psu_add_version_resource target)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    return()
  endif()
  # FILEVERSION wants four numbers; a version such as 1.0 leaves the rest at 0.
  set(_numbers)
  foreach(_part MAJOR MINOR PATCH TWEAK)
    set(_number "${CMAKE_PROJECT_VERSION_${_part}}")
    if(_number STREQUAL "")
      set(_number 0)
    endif()
    list(APPEND _numbers ${_number})
  endforeach()
  list(JOIN _numbers "," _numbers)
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/version-resource/${target}.rc)
  add_custom_target(${target}_version_resource
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${_rc} -DPROGRAM=$<TARGET_FILE_BASE_NAME:${target}>
            -DFILE_NAME=$<TARGET_FILE_NAME:${target}> -DVERSION=${CMAKE_PROJECT_VERSION}
            -DVERSION_NUMBERS=${_numbers} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    BYPRODUCTS ${_rc}
    COMMENT "Version resource of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_rc})
  add_dependencies(${target} ${target}_version_resource)
endfunction()

function(psu_add_version_resources_to_programs)
  get_property(_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      psu_add_version_resource(${_target})
    endif()
  endforeach()
endfunction()

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  enable_language(RC)
  cmake_language(DEFER CALL psu_add_version_resources_to_programs)
endif()
