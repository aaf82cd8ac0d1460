# Every Windows program of the tree carries the application manifest of src/platform/win32 as
# its resource 1, so that the system treats them all alike (long paths).
set(DUSKMERE_WINDOWS_MANIFEST ${PROJECT_SOURCE_DIR}/src/platform/win32/long_paths.manifest)
set(DUSKMERE_WINDOWS_MANIFEST_RC ${PROJECT_BINARY_DIR}/generated/windows_manifest.rc)
# 24 is RT_MANIFEST; the number keeps the script free of the system's headers.
file(WRITE ${DUSKMERE_WINDOWS_MANIFEST_RC}.in "1 24 \"@DUSKMERE_WINDOWS_MANIFEST@\"\n")
configure_file(${DUSKMERE_WINDOWS_MANIFEST_RC}.in ${DUSKMERE_WINDOWS_MANIFEST_RC} @ONLY)
set_source_files_properties(${DUSKMERE_WINDOWS_MANIFEST_RC} PROPERTIES
  OBJECT_DEPENDS ${DUSKMERE_WINDOWS_MANIFEST})

# Adds the manifest to each executable defined in `directory` and below.
function(duskmere_embed_windows_manifest directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${DUSKMERE_WINDOWS_MANIFEST_RC})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    duskmere_embed_windows_manifest(${subdirectory})
  endforeach()
endfunction()
