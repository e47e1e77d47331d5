# The simulator plugin carries nothing of the panel: none of its pictures, no display library.
# Run as cmake -DNM=... -DPLUGIN=... -P plugin_symbols.cmake.
execute_process(COMMAND ${NM} -D ${PLUGIN} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
# Without nbdkit's entry point the list is not the plugin's: nothing would have been checked.
if(failed OR NOT symbols MATCHES "T plugin_init\n")
    message(FATAL_ERROR "${NM} -D ${PLUGIN} (exit ${failed}) lists no plugin_init: not a plugin")
endif()
string(REGEX MATCHALL "[^\n]*(fpArtwork|ResourceBitmap|WallpaperBmp|SDL_)[^\n]*" found "${symbols}")
if(found)
    string(REPLACE ";" "\n" found "${found}")
    message(FATAL_ERROR "the simulator plugin links the panel's pictures or display:\n${found}")
endif()
