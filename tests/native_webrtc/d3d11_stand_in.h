// Test-only stand-ins for the Windows Direct3D 11 capture elements, for the harness's
// --d3d11-stand-in: "d3d11screencapturesrc" (ximagesrc behind the element's properties, its
// caps labelled memory:D3D11Memory) and "d3d11download", which takes the label off again.
#pragma once

namespace velmora::testing {

// Registers both once per process; later calls answer the first outcome. GStreamer must be
// initialised. Any thread.
bool register_d3d11_stand_in();

}  // namespace velmora::testing
