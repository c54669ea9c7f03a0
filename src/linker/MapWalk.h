// Lookups in the linker's name-keyed maps.
#pragma once

#include <map>
#include <string>

// The value of key, or a value-initialised one (0) when the map lacks it.
template <class Value>
Value valueOf(const std::map<std::string, Value> &map, const std::string &key) {
  const auto it = map.find(key);
  return it == map.end() ? Value() : it->second;
}

// The value of key in a map walked in key order alongside another map of
// the same names: the entry at it when it holds key (moving it on), else
// a lookup; a value-initialised one (0) when the map lacks the key.
template <class Value>
Value alongside(const std::map<std::string, Value> &map,
                typename std::map<std::string, Value>::const_iterator &it,
                const std::string &key) {
  if (it != map.end() && it->first == key)
    return (it++)->second;
  return valueOf(map, key);
}
