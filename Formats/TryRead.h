// Private to the readers: bind a Result or return its error from the
// enclosing function (whose return type accepts an Error). `var` names the
// variable it declares, so it cannot be parenthesised.
#pragma once

// NOLINTBEGIN(bugprone-macro-parentheses)
#define READ_OR_RETURN(var, expr) \
  auto var = (expr);              \
  if (!var) {                     \
    return var.error;             \
  }
// NOLINTEND(bugprone-macro-parentheses)
