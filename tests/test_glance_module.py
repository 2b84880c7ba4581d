import pytest

from quillet.text.glance import UnconsumingIO


def test_member_order():
    # __init__ is left out: the interpreter puts its slot wrapper first when the type is made.
    expected = ["_pybind11_conduit_v1_", "write", "read"]
    assert [name for name in vars(UnconsumingIO) if name in expected] == expected
    assert "__init__" in vars(UnconsumingIO)


def test_signatures():
    assert UnconsumingIO.__init__.__doc__.startswith(
        "__init__(self: quillet.text.glance.UnconsumingIO, stream: object) -> None")
    assert UnconsumingIO.read.__doc__.startswith(
        "read(self: quillet.text.glance.UnconsumingIO, size: object = None) -> str")
    write = UnconsumingIO.write.__doc__
    assert write.index("arg0: str) -> None") < write.index("arg0: bytes) -> None")


def test_instances_hash_and_compare_by_identity():
    u, other = UnconsumingIO(None), UnconsumingIO(None)
    assert hash(u) == object.__hash__(u)
    assert u == u and u != other
    assert len({u, other, u}) == 2


@pytest.mark.parametrize("name", ["stream", "buffer", "anything"])
def test_instances_take_no_new_attributes(name):
    u = UnconsumingIO("abc")
    with pytest.raises(AttributeError):
        setattr(u, name, 1)
    assert not hasattr(u, "__dict__")


def test_subclass_keeps_the_behaviour():
    class Peek(UnconsumingIO):
        def peek(self, size):
            return self.read(size)

    p = Peek("abc")
    p.extra = "subclasses have a dict"
    assert p.peek(1) == "a" and p.read() == "abc"
