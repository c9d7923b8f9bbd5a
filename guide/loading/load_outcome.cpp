/*
 * Turns a load's end state into what its callers see: a diagnostic line, a failure kind and the
 * script's answer. The first two visit the variant with a lambda for each alternative, so a new
 * end state does not compile until both handle it.
 */
#include "guide/loading/load_outcome.h"

namespace quillmoor::guide {

namespace {

// Joins lambdas into one callable for std::visit to pick from; their return types are spelled out
// because visit needs the same type from each.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out: clang 14 does not deduce an aggregate's template arguments by itself.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::optional<std::string> GuideLoadOutcome::diagnosticLine() const {
  return std::visit(
      Overloaded{
          [](const LoadRejected&) -> std::optional<std::string> { return "Error: Invalid URL"; },
          [](const LoadEndedUnanswered& e) -> std::optional<std::string> {
            return e.error ? "Error: " + e.error->description : "Error: No data returned";
          },
          [](const LoadReadFailed& e) -> std::optional<std::string> {
            // Without a status, or with a successful one, the description stands alone.
            if (!e.status || e.status->successful()) return e.description;
            return e.status->text() + ": the body is not a guide (" + e.description + ")";
          },
          [](const LoadStored&) -> std::optional<std::string> { return std::nullopt; },
      },
      end);
}

std::optional<LoadFailureKind> GuideLoadOutcome::failureKind() const {
  return std::visit(
      Overloaded{
          [](const LoadRejected&) -> std::optional<LoadFailureKind> {
            return LoadFailureKind::kRefused;
          },
          [](const LoadEndedUnanswered&) -> std::optional<LoadFailureKind> {
            return LoadFailureKind::kTransfer;
          },
          [](const LoadReadFailed& e) -> std::optional<LoadFailureKind> {
            return e.overBudget ? LoadFailureKind::kBudget : LoadFailureKind::kRead;
          },
          [](const LoadStored&) -> std::optional<LoadFailureKind> { return std::nullopt; },
      },
      end);
}

std::optional<std::vector<Value>> GuideLoadOutcome::answer() const {
  // A rejected or unanswered load matches neither test and gets none; a new end state would too.
  if (readFailed()) return std::vector<Value>{Value(), Value::string("error")};
  if (stored()) return std::vector<Value>{Value::boolean(true)};
  return std::nullopt;
}

}  // namespace quillmoor::guide
