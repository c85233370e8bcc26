#pragma once
// The example plan file, its items and boot lines of the record format, byte for byte, shared by
// the record reader's and writer's tests.

#include <string>
#include <vector>

#include "record/plan.h"

namespace tolvarine::testing {

/// The example plan file: every line ends in LF, no phase line.
inline const std::string ExamplePlanText =
    "schema=tolvarine-helper-plan/v1\n"
    "previousSequence=41\n"
    "nextSequence=42\n"
    "transactionId=4f9a0c2e7b1d4e8fa3c65b7d9e0f1a2b\n"
    "item=core.pak|staging/42/core.pak|"
    "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b2d4f6e8a1c3e5b7d9f0a2c4e6b8d01|183500800\n"
    "item=things.pak|staging/42/things.pak|"
    "1a3c5e7f9b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5f7b9d2a4c6e8f0b1d3e|52428800\n"
    "item=media.pak|staging/42/media.pak|"
    "7e1d2c3b4a5968778695a4b3c2d1e0f0e1d2c3b4a59687a6b5c4d3e2f1001122|734003200\n"
    "item=release.manifest.json|staging/42/release.manifest.json|"
    "d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5|2048\n"
    "item=release.manifest.sig|staging/42/release.manifest.sig|"
    "5b8e1f4a7d0c3e6b9f2a5d8c1e4b7f0a3d6c9e2b5f8a1d4c7e0b3f6a9d2c5e8b|512\n";

/// The five items of the example plan file, in its order.
inline std::vector<PlanItem> examplePlanItems() {
    return {
        {"core.pak", "staging/42/core.pak",
         "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b2d4f6e8a1c3e5b7d9f0a2c4e6b8d01", 183500800},
        {"things.pak", "staging/42/things.pak",
         "1a3c5e7f9b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5f7b9d2a4c6e8f0b1d3e", 52428800},
        {"media.pak", "staging/42/media.pak",
         "7e1d2c3b4a5968778695a4b3c2d1e0f0e1d2c3b4a59687a6b5c4d3e2f1001122", 734003200},
        {"release.manifest.json", "staging/42/release.manifest.json",
         "d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5", 2048},
        {"release.manifest.sig", "staging/42/release.manifest.sig",
         "5b8e1f4a7d0c3e6b9f2a5d8c1e4b7f0a3d6c9e2b5f8a1d4c7e0b3f6a9d2c5e8b", 512},
    };
}

/// The four boot lines of the example journal armed in phase "boot_attempt_active".
inline const std::string ExampleBootLines =
    "bootPid=5128\n"
    "bootCreated=133624800051234567\n"
    "bootDeadline=1718006527\n"
    "bootImage=C:\\Apps\\Example\\app.exe\n";

}  // namespace tolvarine::testing
