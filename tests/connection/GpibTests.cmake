# GPIB sessions, their two backends and the GPIB connection.
add_subdirectory(gpib_standin)
tmwkvr_add_test(gpib_tests unit
  SOURCES GpibBoardTableTest.cpp GpibPrologixTest.cpp GpibLinuxGpibTest.cpp GpibConnectionTest.cpp GpibFakeController.cpp
  LIBS tmwkvr_connection)
add_dependencies(gpib_tests tmwkvr_gpib_standin)
target_compile_definitions(gpib_tests PRIVATE TMWKVR_GPIB_STANDIN="$<TARGET_FILE:tmwkvr_gpib_standin>")

# Both backends against the simulated instrument's GPIB controller.
if(TARGET tmwkvr_sim)
  tmwkvr_add_test(gpib_sim_tests component
    SOURCES GpibSimulatorTest.cpp
    LIBS tmwkvr_connection tmwkvr_sim)
  add_dependencies(gpib_sim_tests tmwkvr_gpib_standin)
  target_compile_definitions(gpib_sim_tests PRIVATE TMWKVR_GPIB_STANDIN="$<TARGET_FILE:tmwkvr_gpib_standin>")
endif()
