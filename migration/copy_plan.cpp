/*
 * Defines CopyPlan's special members where PlanParts is complete, as deleting it through
 * unique_ptr requires; a moved-from plan holds null, so warnings() must not be called on it.
 */
#include "migration/copy_plan.h"

#include <utility>

#include "internal/plan_parts.h"

namespace migration {

CopyPlan::CopyPlan() : parts_(std::make_unique<PlanParts>()) {}
CopyPlan::CopyPlan(std::unique_ptr<PlanParts> parts) : parts_(std::move(parts)) {}
CopyPlan::CopyPlan(CopyPlan&&) noexcept = default;
CopyPlan& CopyPlan::operator=(CopyPlan&&) noexcept = default;
CopyPlan::~CopyPlan() = default;

const std::vector<std::string>& CopyPlan::warnings() const { return parts_->Warnings; }

}  // namespace migration
