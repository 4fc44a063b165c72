# Who the program is, written once: the name the desktop shows (menu entry,
# windows, mixer, manuals), the desktop id (entry, app id, icon) and the name
# its messages on standard error begin with. With project()'s version they
# reach the code through the generated header "qeltone/version.h" (target
# qeltone_version) and the data files through configure_file. The fuzz
# build includes it too, for the sources it compiles.
set(QELTONE_NAME "Qel Tone Generator")
set(QELTONE_ID org.qelsonic.ToneGenerator)
set(QELTONE_COMMAND qeltoner)
configure_file(${QELTONE_ROOT}/cmake/version.h.in ${CMAKE_BINARY_DIR}/include/qeltone/version.h @ONLY)
add_library(qeltone_version INTERFACE)
target_include_directories(qeltone_version INTERFACE ${CMAKE_BINARY_DIR}/include)
