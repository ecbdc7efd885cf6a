# The program file of the Windows build: its resources (the icon drawn from
# ui/icon.svg at seven sizes, the version information, the manifest) and the
# system libraries it links.
set(win_out ${CMAKE_CURRENT_BINARY_DIR}/windows)
file(MAKE_DIRECTORY ${win_out})
find_program(TALLOX_RSVG rsvg-convert REQUIRED)
find_program(TALLOX_ICOTOOL icotool REQUIRED)
set(icon_pngs)
foreach(size 256 64 48 32 24 20 16)
  list(APPEND icon_pngs ${win_out}/icon-${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${win_out}/tallox.ico
  COMMAND ${TALLOX_RSVG} -w 256 -h 256 -o ${win_out}/icon-256.png ${CMAKE_SOURCE_DIR}/ui/icon.svg
  COMMAND ${TALLOX_RSVG} -w 64 -h 64 -o ${win_out}/icon-64.png ${CMAKE_SOURCE_DIR}/ui/icon.svg
  COMMAND ${TALLOX_RSVG} -w 48 -h 48 -o ${win_out}/icon-48.png ${CMAKE_SOURCE_DIR}/ui/icon.svg
  COMMAND ${TALLOX_RSVG} -w 32 -h 32 -o ${win_out}/icon-32.png ${CMAKE_SOURCE_DIR}/ui/icon.svg
  COMMAND ${TALLOX_RSVG} -w 24 -h 24 -o ${win_out}/icon-24.png ${CMAKE_SOURCE_DIR}/ui/icon.svg
  COMMAND ${TALLOX_RSVG} -w 20 -h 20 -o ${win_out}/icon-20.png ${CMAKE_SOURCE_DIR}/ui/icon.svg
  COMMAND ${TALLOX_RSVG} -w 16 -h 16 -o ${win_out}/icon-16.png ${CMAKE_SOURCE_DIR}/ui/icon.svg
  # every image stored as PNG in the icon file
  COMMAND ${TALLOX_ICOTOOL} -c -o ${win_out}/tallox.ico --raw=${win_out}/icon-256.png
          --raw=${win_out}/icon-64.png --raw=${win_out}/icon-48.png --raw=${win_out}/icon-32.png
          --raw=${win_out}/icon-24.png --raw=${win_out}/icon-20.png --raw=${win_out}/icon-16.png
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/icon.svg
  VERBATIM)
set(TALLOX_ICO ${win_out}/tallox.ico)
set(TALLOX_MANIFEST ${win_out}/tallox.manifest)
set(TALLOX_VERSION4 ${PROJECT_VERSION}.0)
set(TALLOX_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/app/windows/tallox.manifest ${TALLOX_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/app/windows/tallox.rc ${win_out}/tallox.rc @ONLY)
set_source_files_properties(${win_out}/tallox.rc PROPERTIES
  OBJECT_DEPENDS "${win_out}/tallox.ico;${TALLOX_MANIFEST}")
target_sources(tallox PRIVATE ${win_out}/tallox.rc)
set_target_properties(tallox PROPERTIES OUTPUT_NAME tallox)
# one self-contained program file: the link fails when it would need a DLL
# that Windows does not have
add_custom_command(TARGET tallox POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:tallox> -DOBJDUMP=${TOOLCHAIN_PREFIX}-objdump
          -P ${CMAKE_SOURCE_DIR}/cmake/WindowsImports.cmake
  VERBATIM)
