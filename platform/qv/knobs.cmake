# The knob half of QvImage: knobs, their closures, values, animation, script form and listing.
set(QV_KNOB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/Knob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KnobClosure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KnobCurve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KnobDeclarations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KnobError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KnobJson.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KnobListing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KnobSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/KnobSetOp.cpp
)

# Libraries the knob sources use (nlohmann-json, header-only; QvImage links it privately).
set(QV_KNOB_LIBS nlohmann_json::nlohmann_json)

set(QV_KNOB_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tests/KnobValueTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/KnobScriptTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/KnobSetTest.cpp
)
