// The one unit of a precompiled-header provider (cmake/velmora.cmake).
