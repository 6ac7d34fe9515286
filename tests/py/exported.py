"""The module's exported C functions called through ctypes.CDLL, each with its
exact C signature, from the very library that `import _pyzel` loaded.

CDLL releases the GIL for each call and does not look for a pending Python
exception afterwards: a refused call surfaces as CPython's SystemError
("... returned a result with an exception set") caused by the library's own
exception."""
import ctypes

import _pyzel

from catalog import FUNCTIONS, PLAIN_LISTS, STRING_FIELDS

HANDLE = ctypes.c_longlong  # handles, lengths, indexes and bounds alike

# The C type in which each list family's elements cross.
ELEMENT_TYPES = {
    "bool": ctypes.c_char, "byte": ctypes.c_char, "uint8": ctypes.c_ubyte, "int8": ctypes.c_char,
    "int16": ctypes.c_short, "uint16": ctypes.c_ushort, "int32": ctypes.c_long,
    "rune": ctypes.c_long, "uint32": ctypes.c_ulong, "int": ctypes.c_longlong,
    "int64": ctypes.c_longlong, "uint": ctypes.c_ulonglong, "uint64": ctypes.c_ulonglong,
    "float32": ctypes.c_float, "float64": ctypes.c_double, "string": ctypes.c_char_p,
}

_free = ctypes.CDLL(None).free
_free.argtypes = [ctypes.c_void_p]
_free.restype = None


def _declare(library, name, restype, *argtypes):
    function = getattr(library, name)
    function.restype, function.argtypes = restype, list(argtypes)


def load():
    """A fresh CDLL view of the loaded module, its functions declared."""
    library = ctypes.CDLL(_pyzel.__file__)
    for family, element in ELEMENT_TYPES.items():
        name = "Slice_%s_" % family
        # A returned char* is the caller's to free, so it is taken as an address.
        _declare(library, name + "elem", ctypes.c_void_p if family == "string" else element,
                 HANDLE, HANDLE)
        _declare(library, name + "CTor", HANDLE)
        _declare(library, name + "len", HANDLE, HANDLE)
        _declare(library, name + "subslice", HANDLE, HANDLE, HANDLE, HANDLE)
        _declare(library, name + "set", None, HANDLE, HANDLE, element)
        _declare(library, name + "append", None, HANDLE, element)
    for name, params in FUNCTIONS:
        if not name.startswith(tuple("Slice_%s_" % family for family in PLAIN_LISTS)):
            _declare(library, name, _result(name), *(ARGUMENT_TYPES[word] for _, word in params))
    return library


# The C type of each parameter word outside the plain lists: handles, indexes
# and bounds cross as 64-bit integers, truth values as a char.
ARGUMENT_TYPES = {"int64_t": HANDLE, "int": HANDLE, "char *": ctypes.c_char_p, "bool": ctypes.c_char}


def _result(name):
    """The C result of a function outside the plain lists; a char* is taken
    as an address, the caller's to free."""
    if name in ("base_IZelModel_Compile", "base_IZelModel_GetSql"):
        return ctypes.c_void_p
    if name.endswith("_Get"):
        return ctypes.c_void_p if name.split("_")[-2] in STRING_FIELDS else HANDLE
    no_result = name.endswith(("_Set", "_set", "_append", "_Compile"))
    return None if no_result or name in ("GoPyInit", "IncRef", "DecRef") else HANDLE


def take_string(address):
    """The bytes of a char* that the library handed out, which is then freed."""
    try:
        return ctypes.string_at(address)
    finally:
        _free(address)


def library_error(call):
    """The library's exception behind the SystemError of a refused call (the
    SystemError itself if nothing is behind it), or None if nothing was raised."""
    try:
        call()
    except SystemError as error:
        return error.__cause__ or error.__context__ or error
    return None
