// What the checks before the run found the copy must do beyond the tables' descriptions: the
// text binds the target's columns need, the sessions judged by their offsets, the keys the
// clean-up counts, the target's missing columns and the warnings of a run that goes ahead.
// The entry point carries it from the checks into the run without looking inside; only the
// migration library reads its parts.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace migration {

struct PlanParts;

class CopyPlan {
 public:
  // A plan that asks nothing of the copy beyond the descriptions.
  CopyPlan();
  explicit CopyPlan(std::unique_ptr<PlanParts> parts);
  CopyPlan(CopyPlan&&) noexcept;
  CopyPlan& operator=(CopyPlan&&) noexcept;
  ~CopyPlan();

  // The "Warning: ..." lines to write before step 0.
  const std::vector<std::string>& warnings() const;

  // For the migration library's own parts; its type is private to them.
  const PlanParts& parts() const { return *parts_; }

 private:
  std::unique_ptr<PlanParts> parts_;
};

}  // namespace migration
