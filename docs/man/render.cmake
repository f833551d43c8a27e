# Renders one man page: the scdoc source with the project's version filled in, through scdoc.
# Hyphenation is switched off after .TH, which turns it back on, so that no option name is broken
# at a line end.
#   cmake -DSCDOC=scdoc -DINPUT=page.1.scd -DOUTPUT=page.1 -DVERSION=1.0.0 -P render.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${INPUT} source)
string(REPLACE "@VERSION@" "${VERSION}" source "${source}")
set(versioned ${OUTPUT}.scd)
file(WRITE ${versioned} "${source}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${versioned} OUTPUT_VARIABLE page
                ERROR_VARIABLE problem RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${INPUT}: scdoc failed: ${problem}")
endif()
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n" page "${page}")
file(WRITE ${OUTPUT} "${page}")
