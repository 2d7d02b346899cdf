# Writes the systemd units into OUTPUT_DIR, naming the programs in BIN_DIR
# and the documentation in DOC_DIR. Run at installation time, with the
# prefix of that installation (so "cmake --install --prefix" and the Debian
# package both get units that name their own programs), and by the check of
# the units, with the programs of the build tree.
#   cmake -DOUTPUT_DIR=... -DBIN_DIR=... -DDOC_DIR=... -P configure_units.cmake
set(DERIREDI_BIN_DIR "${BIN_DIR}")
set(DERIREDI_DOC_DIR "${DOC_DIR}")
foreach(unit deriredi@.service deriredi-prune@.service)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/systemd/${unit}.in" "${OUTPUT_DIR}/${unit}" @ONLY)
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/systemd/deriredi-prune@.timer" "${OUTPUT_DIR}/deriredi-prune@.timer"
               COPYONLY)
