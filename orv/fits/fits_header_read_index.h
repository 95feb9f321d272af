// The index of FitsHeader's card lists by keyword, kept while a header is read, so that every card
// read is sorted into its list in constant time however many cards the header has. Private to the
// FITS library.
#ifndef ORV_FITS_FITS_HEADER_READ_INDEX_H
#define ORV_FITS_FITS_HEADER_READ_INDEX_H

#include <array>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "orv/fits/fits_header.h"

namespace orv {

// Positions of the cards of the extension, other, array and user lists (one
// card per keyword there, as the adding operations keep them) and of the
// junk list (any number per keyword), by keyword.
class FitsHeader::ReadIndex__ {
 public:
  using Where = std::list<FitsCard*>::iterator;

  explicit ReadIndex__(FitsHeader& header)
      : uniqueLists{&header.extensionList, &header.otherList, &header.arrayList, &header.userList},
        junkList(&header.junkList) {}

  // The keyword map of a list that holds one card per keyword, or null.
  std::unordered_map<std::string, Where>* uniqueOf(const std::list<FitsCard*>& list) {
    for (size_t i = 0; i < uniqueLists.size(); ++i)
      if (uniqueLists[i] == &list) return &unique[i];
    return nullptr;
  }

  bool covers(const std::list<FitsCard*>& list) { return &list == junkList || uniqueOf(list) != nullptr; }

  // Records a card just inserted; false when a one-per-keyword list would
  // hold the keyword twice, which the index cannot describe.
  bool note(const std::list<FitsCard*>& list, Where where, const std::string& keyword) {
    if (&list == junkList) {
      junk[keyword].push_back(where);
      return true;
    }
    auto* map = uniqueOf(list);
    return map == nullptr || map->emplace(keyword, where).second;
  }

  std::array<const std::list<FitsCard*>*, 4> uniqueLists;
  std::array<std::unordered_map<std::string, Where>, 4> unique;
  const std::list<FitsCard*>* junkList;
  std::unordered_map<std::string, std::vector<Where>> junk;
};

}  // namespace orv

#endif
