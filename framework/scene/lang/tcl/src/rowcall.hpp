/*
 * rowcall.hpp -- subcommand tables without tables of addresses. A table of
 * {name, handler} rows in a position-independent program is rewritten by
 * the loader at every start. Here the rows are written as usual but only
 * read while compiling (a captureless lambda answering a std::array, as
 * jov::makeTextTable takes them): the names become a text table, the
 * handlers direct calls chosen by halving the index range (the name array
 * Tcl's index lookup keeps a pointer to comes from jov::nameList).
 */
#ifndef SCENETCL_ROWCALL_HPP
#define SCENETCL_ROWCALL_HPP

#include <stddef.h>

namespace scenetcl {

namespace detail {
template <size_t Low, size_t High, typename Rows, typename Handler, typename... Args>
auto callRowIn(Rows rows, Handler handler, size_t index, Args... args)
{
    if constexpr (High - Low == 1) {
        constexpr auto run = Handler{}(Rows{}()[Low]);
        return run(args...);
    } else {
        constexpr size_t middle = Low + (High - Low) / 2;
        if (index < middle) {
            return callRowIn<Low, middle>(rows, handler, index, args...);
        }
        return callRowIn<middle, High>(rows, handler, index, args...);
    }
}
} // namespace detail

/* Calls the handler Handler picks from row `index` (< the row count) of
 * Rows with args, and answers its result. Both are captureless lambdas. */
template <typename Rows, typename Handler, typename... Args>
auto callRow(Rows rows, Handler handler, size_t index, Args... args)
{
    return detail::callRowIn<0, Rows{}().size()>(rows, handler, index, args...);
}

} // namespace scenetcl

#endif
