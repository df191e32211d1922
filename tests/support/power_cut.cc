// SPDX-License-Identifier: MIT
#include "support/power_cut.h"

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <set>

namespace marvek::testing {
namespace {

// Replays recorded file calls on a model of one folder and hands out the states a power cut could
// leave. BuildStates passes the calls in order to Folder::Take, which updates the current view and
// queues each change until a sync makes it durable. Before each successful sync, and once at the
// end, AddStates joins every prefix of the queued name changes with the possible contents of the
// files named. The two public functions differ in how they drop repeats: one keeps whole states,
// the other only hashes.
constexpr long long kSector = 512;

struct DataChange {
  bool Truncation = false;
  long long Offset = 0;  // a truncation's length
  std::string Bytes;
};

// Changes build on each other, so they must be applied in the order made. A truncation may also
// lengthen the content, with zeros.
void Apply(std::string& content, const DataChange& change) {
  if (change.Truncation) {
    content.resize(static_cast<std::size_t>(change.Offset));
    return;
  }
  auto end = static_cast<std::size_t>(change.Offset) + change.Bytes.size();
  // Grows the content first, since replace throws when the offset lies past the end. Two bytes
  // written at 5 into 3 bytes give 7, with zeros at 3 and 4.
  if (content.size() < end) content.resize(end);
  content.replace(static_cast<std::size_t>(change.Offset), change.Bytes.size(), change.Bytes);
}

// Now is always Synced with every change in Unsynced applied in order.
struct Inode {
  std::string Synced;
  std::vector<DataChange> Unsynced;
  std::string Now;
};

// To is used by Rename and Link alone, and Node by Make alone; the others find their node through
// Name.
struct NameChange {
  enum Kind { Make, Rename, Link, Remove } What;
  std::string Name;
  std::string To;
  int Node = -1;
};

using Names = std::map<std::string, int>;

void Apply(Names& names, const NameChange& change) {
  switch (change.What) {
    case NameChange::Make:
      names[change.Name] = change.Node;
      break;
    case NameChange::Rename:
      // Without this check operator[] would add the missing name as node 0, which is another file.
      if (names.count(change.Name) != 0) {
        names[change.To] = names[change.Name];
        names.erase(change.Name);
      }
      break;
    case NameChange::Link:
      if (names.count(change.Name) != 0) names[change.To] = names[change.Name];
      break;
    case NameChange::Remove:
      names.erase(change.Name);
      break;
  }
}

// The contents a file may have after a cut: its synced bytes with the
// unsynced changes up to any one of them, that one in part by sectors.
std::vector<std::string> ContentsAfterCut(const Inode& node, int cuts) {
  std::vector<std::string> all;
  std::string content = node.Synced;
  all.push_back(content);
  for (const DataChange& change : node.Unsynced) {
    if (!change.Truncation) {
      // The sectors of the change, each kept or not in order.
      long long from = change.Offset;
      long long end = change.Offset + static_cast<long long>(change.Bytes.size());
      // Starts at the first sector boundary behind the offset, so the part kept is never empty. A
      // write of 1000 bytes at 300 ends at 1300 and is cut at 512 and 1024, keeping 212 or 724
      // bytes.
      for (long long cut = (from / kSector + 1) * kSector; cut < end; cut += kSector) {
        std::string part = content;
        Apply(part, {false, from, change.Bytes.substr(0, static_cast<std::size_t>(cut - from))});
        all.push_back(part);
      }
    }
    Apply(content, change);
    all.push_back(content);
  }
  if (static_cast<int>(all.size()) <= cuts) return all;
  std::vector<std::string> spread;
  // Picks evenly from first to last, so cuts must be at least 2. With 100 contents and 48 cuts the
  // indexes run 0, 2, 4 and so on up to 99.
  for (int i = 0; i < cuts; ++i)
    spread.push_back(all[(all.size() - 1) * static_cast<std::size_t>(i) / (cuts - 1)]);
  return spread;
}

// Names map to indexes into nodes_, which never shrinks, so an index stays good after its name is
// gone. now_ is always synced_ with unsyncedNames_ applied in order.
class Folder {
 public:
  Folder(const std::string& path, const FolderFiles& before) : prefix_(path + "/") {
    for (const auto& [name, bytes] : before) {
      int node = static_cast<int>(nodes_.size());
      // Files there before the run count as already on disk, so their first bytes are both synced
      // and current.
      nodes_.push_back({bytes, {}, bytes});
      synced_[name] = node;
      now_[name] = node;
    }
  }

  void Take(const RecordedCall& call) {
    if (call.Result < 0) return;
    std::string name;
    bool here = Local(call.Path, &name);
    switch (call.Call) {
      case FileCall::Open:
        if (here && (call.Flags & O_CREAT) != 0 && now_.count(name) == 0) {
          int node = static_cast<int>(nodes_.size());
          nodes_.push_back({});
          now_[name] = node;
          unsyncedNames_.push_back({NameChange::Make, name, "", node});
        } else if (here && (call.Flags & O_TRUNC) != 0 && now_.count(name) != 0) {
          Change(now_[name], {true, 0, ""});
        }
        break;
      case FileCall::Write:
        if (here && Known(name)) Change(NodeOf(name), {false, call.Offset, call.Data});
        break;
      case FileCall::Truncate:
        if (here && Known(name)) Change(NodeOf(name), {true, static_cast<long long>(call.Size), ""});
        break;
      case FileCall::Sync:
        if (here && Known(name)) {
          Inode& node = nodes_[static_cast<std::size_t>(NodeOf(name))];
          // Makes the bytes durable but not the name: a new file that was synced can still be
          // missing until the folder is synced too.
          node.Synced = node.Now;
          node.Unsynced.clear();
        }
        break;
      case FileCall::FolderSync:
        if (call.Path + "/" == prefix_) {
          // Makes the names durable but not the bytes: a file's unsynced writes stay open to loss.
          synced_ = now_;
          unsyncedNames_.clear();
        }
        break;
      case FileCall::Rename:
      case FileCall::Link: {
        std::string to;
        if (!here || !Local(call.ToPath, &to)) break;
        // An unnamed file is not in now_, so a Link change would find no source; a Make that
        // carries the node number is queued instead.
        if (call.Call == FileCall::Link && now_.count(name) == 0 && Known(name)) {
          // A file made without a name gets its first one.
          NameChange made{NameChange::Make, to, "", NodeOf(name)};
          Apply(now_, made);
          unsyncedNames_.push_back(made);
          break;
        }
        NameChange change{call.Call == FileCall::Rename ? NameChange::Rename : NameChange::Link, name, to,
                          -1};
        Apply(now_, change);
        unsyncedNames_.push_back(change);
        break;
      }
      case FileCall::Unlink:
        if (here) {
          Apply(now_, {NameChange::Remove, name, "", -1});
          unsyncedNames_.push_back({NameChange::Remove, name, "", -1});
        }
        break;
      default:
        break;
    }
  }

  // Every state a cut now leaves, each handed to take (some more than once).
  void AddStates(int cuts, const std::function<void(const FolderFiles&)>& take) const {
    // The ways of each file named, combined: a file under two names is
    // one file, cut once.
    std::map<int, std::vector<std::string>> allWays;  // by node, made once
    // Runs up to and including the full count, so the states with no queued name change and with
    // all of them are both built.
    for (std::size_t kept = 0; kept <= unsyncedNames_.size(); ++kept) {
      Names names = synced_;
      for (std::size_t i = 0; i < kept; ++i) Apply(names, unsyncedNames_[i]);
      std::map<int, const std::vector<std::string>*> ways;
      for (const auto& [name, node] : names) {
        auto made = allWays.find(node);
        if (made == allWays.end())
          made = allWays.emplace(node, ContentsAfterCut(nodes_[static_cast<std::size_t>(node)], cuts)).first;
        // The pointer stays good while allWays grows, as a std::map does not move its elements.
        ways[node] = &made->second;
      }
      std::map<int, std::size_t> choice;
      for (const auto& [node, contents] : ways) choice[node] = 0;
      for (;;) {
        FolderFiles files;
        for (const auto& [name, node] : names) files[name] = (*ways[node])[choice[node]];
        take(files);
        auto next = choice.begin();
        // Counts through the choices like an odometer, the first node turning fastest. Two files
        // with 2 and 3 contents give 6 states. With no file named, the one empty state is handed
        // over and the loop ends.
        while (next != choice.end() && ++next->second == ways[next->first]->size()) {
          next->second = 0;
          ++next;
        }
        if (next == choice.end()) break;
      }
    }
  }

 private:
  bool Local(const std::string& path, std::string* name) const {
    // The slash at the end of prefix_ keeps a folder whose name merely starts the same from
    // matching.
    if (path.compare(0, prefix_.size(), prefix_) != 0) return false;
    *name = path.substr(prefix_.size());
    return name->find('/') == std::string::npos;
  }

  // A file the folder knows by name, or one made without a name (O_TMPFILE),
  // whose descriptor's path is "#<inode> (deleted)": empty when first met.
  bool Known(const std::string& name) {
    if (now_.count(name) != 0) return true;
    if (name.empty() || name[0] != '#') return false;
    if (unnamed_.count(name) == 0) {
      unnamed_[name] = static_cast<int>(nodes_.size());
      nodes_.push_back({});
    }
    return true;
  }
  // Call it only after Known has returned true; for a strange name operator[] would add an entry
  // for node 0.
  int NodeOf(const std::string& name) { return now_.count(name) != 0 ? now_[name] : unnamed_[name]; }

  void Change(int node, const DataChange& change) {
    Inode& inode = nodes_[static_cast<std::size_t>(node)];
    inode.Unsynced.push_back(change);
    Apply(inode.Now, change);
  }

  std::string prefix_;
  std::vector<Inode> nodes_;
  Names synced_;
  Names now_;
  // AddStates never reads this map, so a file that gets no name appears in no state.
  Names unnamed_;
  std::vector<NameChange> unsyncedNames_;
};

// Every state of the run, each handed to take (some more than once).
void BuildStates(const std::string& folder, const FolderFiles& before, const std::vector<RecordedCall>& calls,
                 int cutsPerFile, const std::function<void(const FolderFiles&)>& take) {
  Folder model(folder, before);
  // Until a sync, each call only adds changes that a cut may lose: the
  // states just before a sync (and at the end) hold those of every moment
  // since the last one.
  for (const RecordedCall& call : calls) {
    bool sync = call.Result >= 0 && (call.Call == FileCall::Sync || call.Call == FileCall::FolderSync);
    // Must come before Take, which clears the changes that this sync makes durable. A failed sync
    // clears nothing, so no states are needed there.
    if (sync) model.AddStates(cutsPerFile, take);
    model.Take(call);
  }
  model.AddStates(cutsPerFile, take);
}

}  // namespace

std::vector<FolderFiles> PowerCutStates(const std::string& folder, const FolderFiles& before,
                                        const std::vector<RecordedCall>& calls, int cutsPerFile) {
  std::set<FolderFiles> seen;
  std::vector<FolderFiles> states;
  BuildStates(folder, before, calls, cutsPerFile, [&](const FolderFiles& files) {
    if (seen.insert(files).second) states.push_back(files);
  });
  return states;
}

void VisitPowerCutStates(const std::string& folder, const FolderFiles& before,
                         const std::vector<RecordedCall>& calls,
                         const std::function<void(const FolderFiles&)>& visit, int cutsPerFile) {
  std::set<std::size_t> seen;
  BuildStates(folder, before, calls, cutsPerFile, [&](const FolderFiles& files) {
    std::string all;
    // The length in front of each file's bytes keeps two different states from joining into the
    // same string, even when the bytes hold zeros.
    for (const auto& [name, bytes] : files) all += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
    if (seen.insert(std::hash<std::string>{}(all)).second) visit(files);
  });
}

}  // namespace marvek::testing
