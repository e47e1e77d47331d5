/*
 * Holds the single program-wide AppState and can rebuild it with default values.
 */
#include "app/state.h"

#include <new>

AppState appState;

void resetAppStateForTests() {
    // Destroyed and rebuilt in place, so the global's address never changes.
    appState.~AppState();
    new (&appState) AppState();
}
