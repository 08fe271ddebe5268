"""A method whose answers its instance keeps: the reading each object owns, built once and freed
with it, where functools.cache on a method would keep every instance alive in one table that all
of them share."""

import functools


def kept(method):
    """The method, answering each set of arguments once for each instance."""
    store = "_kept_" + method.__name__

    @functools.wraps(method)
    def answer(self, *arguments):
        answers = self.__dict__.setdefault(store, {})
        if arguments not in answers:
            answers[arguments] = method(self, *arguments)
        return answers[arguments]

    return answer
