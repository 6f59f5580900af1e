#pragma once
// Read before any other header of every C++ file the project compiles (the build passes it with
// -include). A task that nobody awaits or hands to detach() swallows whatever fails inside it: a
// save that failed on a full disk would then do nothing visible. Declaring the task type
// [[nodiscard]] before QCoro defines it makes every such drop a compile error
// (-Werror=unused-result), so the next one cannot slip in.

namespace QCoro {
template <typename T>
class [[nodiscard("await the task or hand it to detach()")]] Task;
}  // namespace QCoro
