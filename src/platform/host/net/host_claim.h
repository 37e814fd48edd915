// Host addresses and /24 blocks claimed by one module on this machine, so
// that two modules never carry their interfaces on one host address: each
// claim is an abstract Unix socket name ("tarko310-sim/addr/A.B.C.D",
// "tarko310-sim/block/127.P.Q.0") held for as long as its descriptor lives;
// the kernel gives a name to one socket at a time and frees it when the
// process ends. Addresses are in host byte order.
#pragma once

#include <cstdint>
#include <functional>

// The first and last /24 of the mapped blocks (127.128.0 to 127.254.255).
constexpr uint32_t HOST_BLOCK_FIRST = 0x7F8000u;
constexpr uint32_t HOST_BLOCK_LAST = 0x7FFEFFu;

// FNV-1a over bytes, the hash the lease and block choices start from.
uint64_t host_hash(uint64_t hash, const void* data, size_t length);
uint64_t host_mac_hash(const uint8_t mac[6]);

// A descriptor holding the address's claim; -1 when another module holds it.
int host_claim_address(uint32_t address);
// A free block for the module's /24, chosen from the MAC and the address.
bool host_claim_block(uint32_t module_address, const uint8_t mac[6], uint32_t* block, int* fd);
void host_claim_release(int& fd);

// A DHCP lease from first to last, starting at a hash of the MAC (the same
// lease at every join, different modules apart) and passing over the
// gateway, .0 and .255 and every candidate take() refuses (one another
// module holds). 0 when none is free.
uint32_t host_lease_pick(uint32_t first, uint32_t last, uint32_t gateway, const uint8_t mac[6],
                         const std::function<bool(uint32_t)>& take);
