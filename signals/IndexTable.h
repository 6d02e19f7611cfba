// A hash table from 32-bit keys to 32-bit indexes into a vector the caller
// keeps (messages, signals): open addressing with linear probing, at most
// half full, so a lookup is a multiply and mostly one probe, and an entry
// costs 8 to 16 bytes where a node-based map costs 40 to 80 a message.
//
// Keys need not be unique: a key may be a hash of a name, and the caller
// tells with `same` which of the indexes under it is the one it looks for
// (the table holds no copy of the name).
//
//   IndexTable t;  t.Add(0x123, 0);  t.Add(0x80000456, 1);
//   t.First(0x123) -> 0    t.First(0x124) -> kNone
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvik::signals {

class IndexTable {
public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFU;

  // Room for `count` entries without growing.
  void Reserve(std::size_t count) {
    if (count * 2 > slots_.size()) {
      Rehash(count * 2);
    }
  }
  void Clear() {
    slots_.clear();
    size_ = 0;
    shift_ = 32;
  }
  [[nodiscard]] std::size_t Size() const { return size_; }
  [[nodiscard]] bool Empty() const { return size_ == 0; }

  // Adds an entry; one already under `key` stays, and is found first.
  void Add(std::uint32_t key, std::uint32_t index) {
    if ((size_ + 1) * 2 > slots_.size()) {
      Rehash((size_ + 1) * 2);
    }
    Place(key, index);
    ++size_;
  }

  // The first index under `key`, or kNone.
  [[nodiscard]] std::uint32_t First(std::uint32_t key) const {
    if (slots_.empty()) {
      return kNone;
    }
    for (std::size_t at = Home(key);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.indexPlusOne == 0) {
        return kNone;
      }
      if (slot.key == key) {
        return slot.indexPlusOne - 1;
      }
    }
  }

  // The first index under `key` for which same(index) holds, or kNone.
  template <typename Same>
  [[nodiscard]] std::uint32_t Find(std::uint32_t key, Same&& same) const {
    if (slots_.empty()) {
      return kNone;
    }
    for (std::size_t at = Home(key);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.indexPlusOne == 0) {
        return kNone;
      }
      if (slot.key == key && same(slot.indexPlusOne - 1)) {
        return slot.indexPlusOne - 1;
      }
    }
  }

  // A 32-bit key for a name (FNV-1a), and for a name within a message.
  [[nodiscard]] static std::uint32_t NameKey(std::string_view name, std::uint32_t within = 0) {
    std::uint32_t h = 2166136261U ^ (within * 0x9E3779B1U);
    for (const char c : name) {
      h = (h ^ static_cast<unsigned char>(c)) * 16777619U;
    }
    return h;
  }

private:
  struct Slot {
    std::uint32_t key = 0;
    std::uint32_t indexPlusOne = 0;  // 0: empty
  };

  [[nodiscard]] std::size_t Home(std::uint32_t key) const {
    // Fibonacci hashing: the top bits of the product, so that keys counting
    // up (identifiers) spread over the table.
    // 64 bits wide, so that the shift of a one-slot table (32) is defined.
    return static_cast<std::size_t>(std::uint64_t{key * 0x9E3779B1U} >> shift_);
  }

  void Place(std::uint32_t key, std::uint32_t index) {
    std::size_t at = Home(key);
    while (slots_[at].indexPlusOne != 0) {
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = {key, index + 1};
  }

  // A power of two of at least `wanted` slots; the entries in their order of
  // adding, so that the first added under a key is still found first.
  void Rehash(std::size_t wanted) {
    std::size_t count = 2;
    unsigned bits = 1;
    while (count < wanted) {
      count *= 2;
      ++bits;
    }
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(count, Slot{});
    shift_ = 32 - bits;
    // Walking the old table from the start of a run keeps each key's order:
    // a run's earlier entries were placed first.
    const std::size_t n = old.size();
    std::size_t start = 0;
    while (start < n && old[start].indexPlusOne != 0) {
      ++start;  // a run that wraps round begins after an empty slot
    }
    for (std::size_t k = 0; k < n; ++k) {
      const Slot& slot = old[(start + k) % n];
      if (slot.indexPlusOne != 0) {
        Place(slot.key, slot.indexPlusOne - 1);
      }
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  unsigned shift_ = 32;
};

}  // namespace tarvik::signals
