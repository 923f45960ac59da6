#pragma once

#include <array>
#include <list>

#include "image/rect.h"
#include "region/region.h"

namespace jorm {

// What a screen driver reports into: areas whose pixels changed, and areas
// whose new pixels are a copy of other pixels of the same screen.
class change_tracker_i {
 public:
  virtual ~change_tracker_i() = default;
  virtual void add_changed(const Region& region) = 0;
  // The destination's pixel (x, y) now shows what (x - dx, y - dy) showed.
  virtual void add_copied(const Region& destination, vopa_abi::Point delta) = 0;
};

// Accumulates changed and copied areas between updates, and remembers areas
// sent with lossy quality until they are refreshed: a lossy area that has
// not changed for 1200 ms comes back as refresh. The owner serialises calls.
class change_tracker : public change_tracker_i {
 public:
  // What get_update hands out.
  struct update {
    Region refresh;
    Region changed;
    Region copied;
    vopa_abi::Point delta;
  };

  // What the encoder reports after sending an update; commit fills
  // refresh_complete with the lossy areas whose refresh has completed.
  struct sent {
    Region sent;
    Region sent_exact;
    Region refreshed;
    Region sent_lossy;
    Region refresh_complete;
  };

  void add_changed(const Region& region) override;
  // Holds one copy at a time: a copy that reads what the pending copy wrote
  // is chained to it (deltas summed); otherwise the copy with the larger
  // bounding box stays a copy and the other becomes changed.
  void add_copied(const Region& destination, vopa_abi::Point delta) override;

  // Fills u with what to send inside clip: changed areas (coarsened when
  // they are many small pieces), copied areas and lossy areas due for
  // refresh; true unless all three are empty. Reads the relative clock.
  bool get_update(update& u, const Region& clip);

  // Takes what was sent out of the pending areas and books lossy and
  // refreshed areas; returns sent | sent_exact | sent_lossy.
  Region commit(sent& s);

  // Forgets everything: changed, copied, lossy, the history and the lossy
  // list.
  void clear();

  // While false, copies are recorded as changes. True at construction.
  void set_copies_accepted(bool accepted) { m_copies_accepted = accepted; }
  bool copies_accepted() const { return m_copies_accepted; }

 private:
  // One area sent lossy and the part of it refreshed since.
  struct lossy_node {
    Region area;
    Region refreshed;
  };

  static constexpr int history_slots = 6;
  static constexpr long long slot_ms = 200;

  void age_history(long long now);

  Region m_changed;
  Region m_copied;
  vopa_abi::Point m_delta;
  Region m_lossy;
  bool m_copies_accepted = true;
  // Changes handed out per 200 ms window of the last 1200 ms.
  std::array<Region, history_slots> m_history;
  long long m_last_time = 0;
  std::list<lossy_node> m_lossy_list;
};

}  // namespace jorm
