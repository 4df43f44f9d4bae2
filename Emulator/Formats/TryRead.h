// Private to the readers: bind a Result or return its error from the
// enclosing function (whose return type accepts an Error).
#pragma once

#define READ_OR_RETURN(var, expr) \
  auto var = (expr);              \
  if (!var) {                     \
    return var.error;             \
  }
