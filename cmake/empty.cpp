// Stands in for a folder whose sources are still being written.
