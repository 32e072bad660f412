#pragma once
// Makes the archive know the classes of this folder that documents hold.

namespace MediaArchive {
void registerClasses();
} // namespace MediaArchive
