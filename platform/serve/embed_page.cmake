# Writes the viewer's page into a C++ source as one string, so the program carries it whole.
file(READ "${PAGE}" text)
string(FIND "${text}" ")page\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${PAGE} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUTPUT}.new" "namespace platform {\nextern const char kServePage[] = R\"page(${text})page\";\n}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
