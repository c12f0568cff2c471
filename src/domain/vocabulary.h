// The ERP's fixed vocabulary: product flags and their groups, legacy product-category codes,
// adjustment transaction types and approval workflow steps. Built once, read-only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace farm {

using FlagType = std::string;
using FlagGroup = std::string;
using ApprovalStep = uint16_t;

// Group name ("PRODUCT", "NONSTOCK") to its flags, in table order.
const std::vector<std::pair<FlagGroup, std::vector<FlagType>>>& FlagGroupOptions();
// Main flag to its sub-flags, in table order.
const std::vector<std::pair<FlagType, std::vector<FlagType>>>& ProductSubFlagsByFlag();
// Whether a product may carry the main flag without one of its sub-flags.
const std::map<FlagType, bool>& ProductAllowWithoutSubFlagByFlag();
// Sub-flag to its main flag.
const std::map<FlagType, FlagType>& ProductSubFlagToFlag();
// Legacy aliases: DOC, PULLET and LAYER stand for AYAM.
const std::map<FlagType, FlagType>& LegacyFlagTypeAliases();
// "IS_ACTIVE" and every flag of every group.
const std::set<FlagType>& AllFlagTypes();
// Legacy product-category code to the flags it stands for, in table order.
const std::vector<std::pair<std::string, std::vector<FlagType>>>&
LegacyProductCategoryFlagsByCode();

// Adjustment transaction type to its subtypes, and the inverse (subtype upper-cased).
const std::map<std::string, std::vector<std::string>>& AdjustmentSubtypesByType();
const std::map<std::string, std::string>& AdjustmentSubtypeToType();
const std::set<std::string>& HiddenAdjustmentSubtypesForFrontend();

// Approval workflows: step number to step name.
using ApprovalSteps = std::map<ApprovalStep, std::string>;
const ApprovalSteps& ProjectFlockApprovalSteps();
const ApprovalSteps& ChickinApprovalSteps();
const ApprovalSteps& ProjectFlockKandangApprovalSteps();
const ApprovalSteps& TransferToLayingApprovalSteps();
const ApprovalSteps& RecordingApprovalSteps();
const ApprovalSteps& UniformityApprovalSteps();
const ApprovalSteps& PurchaseApprovalSteps();
const ApprovalSteps& MarketingApprovalSteps();
const ApprovalSteps& ExpenseApprovalSteps();
const ApprovalSteps& PaymentApprovalSteps();
const ApprovalSteps& InitialApprovalSteps();
const ApprovalSteps& InjectionApprovalSteps();
const std::vector<std::string>& ApprovalActions();

// Trimmed and upper-cased; a legacy alias gives its canonical flag; other values are kept.
FlagType CanonicalFlagType(std::string_view v);

// The legacy category codes whose flags (aliases mapped) meet the given flags; sorted, once
// each.
std::vector<std::string> LegacyProductCategoryCodesForFlags(const std::vector<std::string>& flags);

// The flag group of a legacy category code ("" for an unknown code).
std::string LegacyFlagGroupCodeByProductCategoryCode(std::string_view code);

}  // namespace farm
