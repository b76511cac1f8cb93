// The file types the desktop knows, by display name, each with its ";"-joined extensions. Built
// once per process from the shared MIME database.
#pragma once

#include <map>
#include <string>

namespace ui {

// Orders type names without regard to case.
struct TypeKeyLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class CRegisteredFileTypeMap {
 public:
  using Map = std::map<std::string, std::string, TypeKeyLess>;

  static CRegisteredFileTypeMap& GetInstance();

  // Fills the map: ".00(All Files)" and ".01<name of any file>" with "*" first, then every
  // type with its extensions.
  void Load();
  // A new type gets `extension` as its list; a known one gets ";" and the extension appended
  // unless the list holds it already.
  void AddExtension(const std::string& typeName, const std::string& extension);

  const Map& Types() const { return m_map; }
  bool IsLoaded() const { return m_bLoaded; }

 private:
  Map m_map;
  bool m_bLoaded = false;
};

}  // namespace ui
