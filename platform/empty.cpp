// Placeholder source so that a library with no sources of its own still builds.
