"""The module object, its method table, docstrings and keyword lists."""
import pytest

from catalog import CONSTRUCTED_RECORDS, FUNCTIONS, docstring


def functions(pz):
    return [name for name in vars(pz) if not name.startswith("__")]


def test_module_identity(pz):
    assert pz.__name__ == "_pyzel"
    assert pz.__doc__ is None


def test_the_module_holds_exactly_its_functions_in_table_order(pz):
    assert functions(pz) == [name for name, _ in FUNCTIONS]
    assert len(functions(pz)) == 215
    assert set(functions(pz)) >= {r + "_CTor" for r in CONSTRUCTED_RECORDS}


def test_every_docstring_follows_the_rule(pz):
    for name, params in FUNCTIONS:
        assert getattr(pz, name).__doc__ == docstring(name, params), name


@pytest.mark.parametrize("name", [n for n, params in FUNCTIONS if not params])
def test_functions_without_parameters_refuse_arguments(pz, name):
    function = getattr(pz, name)
    with pytest.raises(TypeError):
        function(1)
    with pytest.raises(TypeError):
        function(handle=1)


SAMPLE_VALUES = {"int64_t": -1, "int": 0, "bool": False, "char *": "", "float": 0.0, "double": 0.0}


@pytest.mark.parametrize("name,params", [(n, p) for n, p in FUNCTIONS if p])
def test_keywords_are_the_parameter_names(pz, name, params):
    function = getattr(pz, name)
    try:  # the parser takes every parameter by its keyword; the call itself may be refused
        function(**{p: SAMPLE_VALUES.get(word, 0) for p, word in params})
    except TypeError as error:
        assert "argument" not in str(error)
    except (ValueError, IndexError):
        pass
    with pytest.raises(TypeError):
        function(**{p: 0 for p, _ in params}, unknown=0)
    with pytest.raises(TypeError):
        function(*[0] * (len(params) + 1))
    with pytest.raises(TypeError):
        function()
