// A list of a plain record's fields, each a member pointer with the index of
// the parameter it is set from, so that code can visit every field instead
// of naming each one; and the check that a list names every field of its
// record, whatever their types, so that a field added to the record and not
// to its list fails to build.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kiln {

template <class Record, class T> struct Field {
    T Record::*member;
    int parameter; // the parameter it is set from, or parameter::none
};

template <class Record, class T> constexpr Field<Record, T> field(T Record::*member, int parameter)
{
    return { member, parameter };
}

// Calls visit(field) for each field of the list, in its order.
template <class... F, class Visit>
constexpr void forEachField(const std::tuple<F...>& fields, Visit&& visit)
{
    std::apply([&visit](const F&... f) { (visit(f), ...); }, fields);
}

namespace detail {

// Converts to any field's type, for counting how many a record has.
struct AnyField {
    template <class T> operator T() const noexcept; // only named in unevaluated operands
};

template <class Record, class... A>
constexpr auto bracesTake(int) -> decltype(Record { A {}... }, true)
{
    return true;
}

template <class Record, class... A> constexpr bool bracesTake(...)
{
    return false;
}

// The number of initialisers a record's braces take: its field count. An
// array field counts once per element, so a record with one takes its list
// only once the array is wrapped in a record of its own.
template <class Record, class... A> constexpr std::size_t fieldCount()
{
    if constexpr (bracesTake<Record, A..., AnyField>(0))
        return fieldCount<Record, A..., AnyField>();
    else
        return sizeof...(A);
}

template <class A, class B> constexpr bool sameMember(const A& a, const B& b)
{
    if constexpr (std::is_same_v<A, B>)
        return a.member == b.member;
    else
        return false;
}

// How many fields of the list name the same member as field j.
template <std::size_t j, class... F, std::size_t... i>
constexpr int namesOf(const std::tuple<F...>& fields, std::index_sequence<i...>)
{
    return (0 + ... + (sameMember(std::get<j>(fields), std::get<i>(fields)) ? 1 : 0));
}

template <class... F, std::size_t... j>
constexpr bool namedOnce(const std::tuple<F...>& fields, std::index_sequence<j...> all)
{
    return ((namesOf<j>(fields, all) == 1) && ...);
}

} // namespace detail

// Whether the list names each field of Record exactly once.
template <class Record, class... F> constexpr bool listsEveryField(const std::tuple<F...>& fields)
{
    static_assert(std::is_aggregate_v<Record>, "the fields of a plain record only can be counted");
    return detail::fieldCount<Record>() == sizeof...(F)
        && detail::namedOnce(fields, std::index_sequence_for<F...> {});
}

} // namespace kiln
