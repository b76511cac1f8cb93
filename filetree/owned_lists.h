// Emptying lists whose elements belong to the list's owner. The lists never delete
// their elements themselves; these are the one idiom for freeing what they hold.
#pragma once

#include <type_traits>

// Plain records: deleted without any destructor doing work.
template <class List>
void DeleteOwnedRecordList(List& list) {
  using T = std::remove_pointer_t<typename List::value_type>;
  static_assert(std::is_trivially_destructible_v<T>, "records are plain data");
  for (auto* p : list) delete p;
  list.clear();
}

// Polymorphic objects: deleted through their virtual destructors.
template <class List>
void DeleteOwnedObjectList(List& list) {
  using T = std::remove_pointer_t<typename List::value_type>;
  static_assert(std::has_virtual_destructor_v<T>, "objects are deleted through their base");
  for (auto* p : list) delete p;
  list.clear();
}

template <class List>
void DeleteOwnedPointerList(List& list) {
  DeleteOwnedObjectList(list);
}
