# Outside kits the codec drivers call.

# Arm's ASTC encoder: compression and decompression of every ASTC block size.
# The imported target carries the define its header needs for the shared
# library's C linkage, so it is linked publicly (tests call the kit too).
find_package(astcenc CONFIG REQUIRED)
target_link_libraries(Vorlune PUBLIC astcenc::astcenc)
