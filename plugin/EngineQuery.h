// What a host may ask one of our plug-ins about the engine inside it,
// beyond what the formats carry: for now, the processor target the instance
// chose ("avx2", "neon", "scalar"). The render tool shows it; other hosts
// never ask, and a plug-in that does not answer says nothing.
//
//   VST 2  effVendorSpecific with index `vst2TargetQuery` and ptr a buffer of
//          `targetNameCapacity` chars: the name is written there, and the
//          call answers 1.
//   LV2    extension data `lv2TargetUri`: a TargetInterface whose name() takes
//          the instance.
#pragma once

#include <cstdint>

namespace enginequery {

constexpr int32_t vst2TargetQuery = 0x4D4C5054; // "MLPT"
constexpr int targetNameCapacity = 16; // with the terminating zero

constexpr char lv2TargetUri[] = "urn:varnholt:marrowlight#processorTarget";

struct TargetInterface {
    const char* (*name)(void* instance);
};

} // namespace enginequery
