// Record look-up through embedded first fields, the handle converters built
// on it, and the kinds both compare by identity.
#include "pyzel/converters.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pyzel/operations/records.h"

namespace pyzel {
namespace {

using handles::Embed;
using handles::Embedded;
using handles::Kind;
using handles::Object;
using Outcome = Embedded::Outcome;

// A model whose methods all return default results. It gives NewModel a concrete object to
// register under the IZelModel kind. That kind is not a record, so Embed refuses it (ModelAsBase),
// and of the value converters only the IZelModel one accepts it.
struct StubModel : base::IZelModel {
  base::Error Compile(base::ZelContext) override { return {}; }
  std::pair<zel::List<base::ZelModel>, base::Error> GetInputs() override { return {}; }
  std::pair<std::string, base::Error> GetSql() override { return {}; }
  std::pair<base::ZelMaterial, base::Error> Run(base::ZelContext, int64_t) override { return {}; }
};

// An empty subclass, so that a concrete object can be registered under the context::Context kind.
struct StubContext : context::Context {};

// Registers a fresh, default record of kind T through NewRecord and returns its handle.
template <class T>
Handle New() {
  return NewRecord<T>::Run();
}

template <class Family>
Handle NewList() {
  // Registers an empty list of the family's element type. Families that share an element type,
  // such as Slice_byte and Slice_uint8, then accept each other's lists, as the ByteFromUint8 case
  // checks.
  return Converter<Family>::handleFromPtr(std::make_shared<zel::List<typename Family::Element>>());
}

// Each of these three wraps a fresh object in a shared_ptr and registers it through the converter
// of its own kind. They are the value kinds that ValueConverters tests against every other kind.
Handle NewModel() { return Converter<base::IZelModel>::handleFromPtr(std::make_shared<StubModel>()); }
Handle NewContext() { return Converter<context::Context>::handleFromPtr(std::make_shared<StubContext>()); }
Handle NewOptions() { return Converter<base::Options>::handleFromPtr(std::make_shared<base::Options>()); }

// A list of records has no family; it is registered as the binding would.
Handle NewResourceList() {
  // The handle is registered under the kind's name text, with no converter between.
  return Register(kKindName<zel::List<zel::ResourceDeclSpec>>.view(),
                  std::make_shared<zel::List<zel::ResourceDeclSpec>>());
}

Handle Released(Handle h) {
  // Taking one reference and dropping it ends the handle's registration: tests that look the
  // handle up afterwards get a nil object. The number is still returned so those tests can try it.
  handles::IncRef(h);
  EXPECT_TRUE(handles::DecRef(h));
  return h;
}

Object Lookup(Handle h) {
  // An unknown or released handle yields a default Object, whose ref is null. Callers can then
  // compare ref.get() with a converter's result without checking for null first.
  const Hold hold(kReading);
  const Object* object = hold.VarFromHandle(h, "");
  return object ? *object : Object{};
}

// Whether `number` stands in `text` as a number of its own: kind names such
// as "[]int64" hold digits too.
bool NamesNumber(const std::string& text, Handle number) {
  const std::string digits = std::to_string(number);
  // For example, handle 64 in "[]int64, handle 64": the first match follows 't', which is
  // alphanumeric, so it is skipped. The second follows a space and ends the text, so it counts. A
  // match followed by another digit, as in 640, never counts.
  for (size_t at = text.find(digits); at != std::string::npos; at = text.find(digits, at + 1)) {
    const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const size_t end = at + digits.size();
    if (starts && (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end])))) return true;
  }
  return false;
}

// What a converter found: the object's address, or why it refused.
struct Looked {
  // Null when the converter refused, or when it found nothing.
  const void* found = nullptr;
  std::optional<Refusal> refusal;
};
template <class R>
Looked LookedUp(const R& ref) {
  // A refused reference gives no address and carries its refusal. Otherwise the address is
  // whatever the reference holds, with no refusal.
  if (ref.refused()) return {nullptr, ref.refusal()};
  return {ref.get(), std::nullopt};
}

// The handle must appear as a number of its own in the refusal's message.
void ExpectWrongKind(const std::function<Looked(Handle)>& convert, Handle h, const std::string& what) {
  // A failed ASSERT here returns only from this helper, so a caller's loop goes on to its next
  // case.
  const Looked looked = convert(h);
  ASSERT_TRUE(looked.refusal) << what << ": handle " << h << " not refused";
  EXPECT_EQ(looked.refusal->reason, Refusal::Reason::kWrongKind) << what;
  const std::string message = RefusalMessage(*looked.refusal).c_str();
  EXPECT_TRUE(NamesNumber(message, h)) << what << ": " << message;
}

// --- Record look-up ---------------------------------------------------------

void* Itself(void* value) { return value; }

struct EmbedCase {
  const char* name;
  Handle (*make)();
  const Kind* wanted;
  Outcome outcome;
  // Called only when outcome is kFound; cases with any other outcome leave it null.
  void* (*at)(void*) = nullptr;  // where the found record lies in the object
};

// gtest prints each parameter by its name in failure messages, not as raw bytes.
void PrintTo(const EmbedCase& c, std::ostream* os) { *os << c.name; }

class EmbedTest : public ::testing::TestWithParam<EmbedCase> {};

TEST_P(EmbedTest, FollowsEmbeddedFirstFieldsOnly) {
  const EmbedCase& c = GetParam();
  const Object object = Lookup(c.make());
  const Embedded found = Embed(object, *c.wanted);
  ASSERT_EQ(found.outcome, c.outcome);
  // An outcome other than found must carry no record, whatever the reason.
  if (c.outcome != Outcome::kFound) {
    EXPECT_EQ(found.record, nullptr);
    return;
  }
  // The record must be an address inside the registered object itself, not inside a copy of it.
  EXPECT_EQ(found.record, c.at(object.ref.get()));
}

using features::EntityFeaturesModel;
using features::FeatureIdentifierDeclaration;
using features::FeatureTableBuildSpec;
using features::TableVarDeclaration;
using identity::IdStitchingModel;

// Objects whose kind is not a record (lists, models) are refused. Records that do not embed the
// wanted kind as their first field are absent, even when they hold it in another field
// (FeatureVarDeclaration) or it is the outer kind. Options is a record kind, so OptionsAsTableVar
// is absent, not refused. Nil and released handles are absent.
INSTANTIATE_TEST_SUITE_P(
    Records, EmbedTest,
    ::testing::Values(
        EmbedCase{"TableVarAsItself", New<TableVarDeclaration>, kind_of<TableVarDeclaration>,
                  Outcome::kFound, Itself},
        EmbedCase{"FeatureIdentifierAsTableVar", New<FeatureIdentifierDeclaration>,
                  kind_of<TableVarDeclaration>, Outcome::kFound,
                  [](void* v) -> void* {
                    return &static_cast<FeatureIdentifierDeclaration*>(v)->TableVarDeclaration;
                  }},
        EmbedCase{"FeatureIdentifierAsFeatureVar", New<FeatureIdentifierDeclaration>,
                  kind_of<features::FeatureVarDeclaration>, Outcome::kAbsent},
        EmbedCase{"FeatureIdentifierAsMacro", New<FeatureIdentifierDeclaration>,
                  kind_of<features::MacroDeclaration>, Outcome::kAbsent},
        EmbedCase{"TableVarNeverUpToFeatureIdentifier", New<TableVarDeclaration>,
                  kind_of<FeatureIdentifierDeclaration>, Outcome::kAbsent},
        EmbedCase{"ResourceDeclAsFeatureTable", New<zel::ResourceDeclSpec>,
                  kind_of<FeatureTableBuildSpec>, Outcome::kAbsent},
        EmbedCase{"ResourceDeclAsModelSource", New<zel::ResourceDeclSpec>,
                  kind_of<sources::ModelSourceBuildSpec>, Outcome::kAbsent},
        EmbedCase{"FeatureTableAsIdStitchingBuild", New<FeatureTableBuildSpec>,
                  kind_of<identity::IdStitchingBuildSpec>, Outcome::kFound,
                  [](void* v) -> void* {
                    return &static_cast<FeatureTableBuildSpec*>(v)->IdStitchingBuildSpec;
                  }},
        EmbedCase{"EntityFeaturesAsBase", New<EntityFeaturesModel>, kind_of<base::BaseZelModel>,
                  Outcome::kFound,
                  [](void* v) -> void* { return &static_cast<EntityFeaturesModel*>(v)->BaseZelModel; }},
        EmbedCase{"IdStitchingAsBase", New<IdStitchingModel>, kind_of<base::BaseZelModel>,
                  Outcome::kFound,
                  [](void* v) -> void* { return &static_cast<IdStitchingModel*>(v)->BaseZelModel; }},
        EmbedCase{"SharedEmptyRecordAsItself", New<base::BaseZelModel>, kind_of<base::BaseZelModel>,
                  Outcome::kFound, Itself},
        EmbedCase{"EntityFeaturesNotIdStitching", New<EntityFeaturesModel>, kind_of<IdStitchingModel>,
                  Outcome::kAbsent},
        EmbedCase{"NamedFieldIsNotEmbedded", New<identity::IdEdgeSignal>, kind_of<base::ZelModelRef>,
                  Outcome::kAbsent},
        EmbedCase{"EmptyRecordsDiffer", New<base::ZelContext>, kind_of<base::ZelModel>,
                  Outcome::kAbsent},
        EmbedCase{"OptionsAsTableVar", NewOptions, kind_of<TableVarDeclaration>, Outcome::kAbsent},
        EmbedCase{"ListAsRecord", NewList<Slice_int64>, kind_of<TableVarDeclaration>,
                  Outcome::kRefused},
        EmbedCase{"IntListAsBase", NewList<Slice_int>, kind_of<base::BaseZelModel>,
                  Outcome::kRefused},
        EmbedCase{"RecordListAsItsElement", NewResourceList, kind_of<zel::ResourceDeclSpec>,
                  Outcome::kRefused},
        EmbedCase{"ModelAsBase", NewModel, kind_of<base::BaseZelModel>, Outcome::kRefused},
        EmbedCase{"NilObject", [] { return Handle{0}; }, kind_of<TableVarDeclaration>,
                  Outcome::kAbsent},
        EmbedCase{"ReleasedHandle", [] { return Released(New<TableVarDeclaration>()); },
                  kind_of<TableVarDeclaration>, Outcome::kAbsent}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Embed, NilObjectOfARecordKindIsAbsent) {
  // A record kind with a null object is absent, not refused, so a nil field reads as missing.
  const Embedded found = Embed(Object{kind_of<TableVarDeclaration>, nullptr}, *kind_of<TableVarDeclaration>);
  EXPECT_EQ(found.outcome, Outcome::kAbsent);
  EXPECT_EQ(found.record, nullptr);
}

TEST(Embed, WritesThroughTheFoundRecordReachTheRegisteredObject) {
  {
    // The found record is the registered object itself: a write through it shows in the next
    // look-up.
    const Handle h = New<TableVarDeclaration>();
    const Embedded found = Embed(Lookup(h), *kind_of<TableVarDeclaration>);
    ASSERT_EQ(found.outcome, Outcome::kFound);
    static_cast<TableVarDeclaration*>(found.record)->Description = "rows per user";
    EXPECT_EQ(std::static_pointer_cast<TableVarDeclaration>(Lookup(h).ref)->Description, "rows per user");
  }
  {
    // The found part aliases the outer declaration's TableVarDeclaration member. Writes go both
    // ways, and the sibling FeatureVarDeclaration keeps its value.
    auto declaration = std::make_shared<FeatureIdentifierDeclaration>();
    declaration->FeatureVarDeclaration.Feature = "spend";
    const Handle h = Converter<FeatureIdentifierDeclaration>::handleFromPtr(declaration);
    const Embedded found = Embed(Lookup(h), *kind_of<TableVarDeclaration>);
    ASSERT_EQ(found.outcome, Outcome::kFound);
    auto* part = static_cast<TableVarDeclaration*>(found.record);
    part->Filter = "amount > 0";
    EXPECT_EQ(declaration->TableVarDeclaration.Filter, "amount > 0");
    declaration->TableVarDeclaration.Value = "sum(amount)";
    EXPECT_EQ(part->Value, "sum(amount)");
    EXPECT_EQ(declaration->FeatureVarDeclaration.Feature, "spend");
  }
}

TEST(Embed, SharedRecordOutlivesTheReleasedHandle) {
  auto declaration = std::make_shared<FeatureIdentifierDeclaration>();
  declaration->TableVarDeclaration.Filter = "kept";
  const std::weak_ptr<FeatureIdentifierDeclaration> watch = declaration;
  const Handle h = Converter<FeatureIdentifierDeclaration>::handleFromPtr(std::move(declaration));
  // The part is taken as a shared_ptr while the handle is still registered.
  std::shared_ptr<TableVarDeclaration> part = ptrFromHandle_features_TableVarDeclaration(Hold(kReading), h).Share();
  ASSERT_NE(part, nullptr);
  // After release, the registry no longer resolves the handle. Only the part still points into the
  // declaration.
  Released(h);
  EXPECT_TRUE(IfaceIsNil(Lookup(h)));
  ASSERT_FALSE(watch.expired());  // the part keeps the whole declaration alive
  EXPECT_EQ(part->Filter, "kept");
  // Once the part is dropped, nothing owns the declaration. So the part had been sharing ownership
  // of the whole object, not of a copy.
  part.reset();
  EXPECT_TRUE(watch.expired());
}

// No model record embeds two deep, and all embed at offset 0; these kinds do
// both, so a look-up that stops early or skips a step shows.
struct Inner { int64_t value; };
// Middle puts inner after an int64, and Outer puts middle after a std::string. Each embedded field
// therefore lies past offset 0, and returning the outer address instead of the field's would show.
struct Middle { int64_t before; Inner inner; };
struct Outer { std::string before; Middle middle; };
constexpr Kind kInner{"test.Inner", true};
// The fields are the name, whether the kind is a record, the kind embedded first, and the function
// from an object's address to that field's address.
constexpr Kind kMiddle{"test.Middle", true, &kInner,
                       [](void* v) -> void* { return &static_cast<Middle*>(v)->inner; }};
constexpr Kind kOuter{"test.Outer", true, &kMiddle,
                      [](void* v) -> void* { return &static_cast<Outer*>(v)->middle; }};

TEST(Embed, FollowsAChainOfEmbeddedFields) {
  auto outer = std::make_shared<Outer>();
  const Object object{&kOuter, outer};
  // Reaching Inner from Outer takes both steps, Outer to middle, then middle to inner.
  const Embedded middle = Embed(object, kMiddle);
  ASSERT_EQ(middle.outcome, Outcome::kFound);
  EXPECT_EQ(middle.record, &outer->middle);
  const Embedded inner = Embed(object, kInner);
  ASSERT_EQ(inner.outcome, Outcome::kFound);
  EXPECT_EQ(inner.record, &outer->middle.inner);
  // An object of kind Middle, sharing ownership of outer but pointing at its middle, never reaches
  // Outer: look-up follows embedded fields downward only.
  EXPECT_EQ(Embed(Object{&kMiddle, std::shared_ptr<void>(outer, &outer->middle)}, kOuter).outcome,
            Outcome::kAbsent);
}

// --- List converters --------------------------------------------------------

struct ListCase {
  const char* name;
  Handle (*make)();
  Looked (*convert)(Handle);
  bool accepted;
};

// A reading Hold is taken for the duration of the look-up.
template <class Family>
Looked AsList(Handle h) {
  return LookedUp(Converter<Family>::ptrFromHandle(Hold(kReading), h));
}

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListConverterTest : public ::testing::TestWithParam<ListCase> {};

// An accepted list converts to the registered list's own address. A refused one must give
// kWrongKind with the handle named in the message.
TEST_P(ListConverterTest, AcceptsOnlyItsOwnElementType) {
  const ListCase& c = GetParam();
  const Handle h = c.make();
  if (c.accepted) {
    EXPECT_EQ(c.convert(h).found, Lookup(h).ref.get());
  } else {
    ExpectWrongKind(c.convert, h, c.name);
  }
}

// byte and uint8, and rune and int32, accept each other's lists. int and int64, uint and uint64,
// and int8 and uint8 are separate kinds, as the Kinds tests also check. Records and models are
// refused by list converters.
INSTANTIATE_TEST_SUITE_P(
    Families, ListConverterTest,
    ::testing::Values(ListCase{"ByteFromUint8", NewList<Slice_uint8>, AsList<Slice_byte>, true},
                      ListCase{"Uint8FromByte", NewList<Slice_byte>, AsList<Slice_uint8>, true},
                      ListCase{"RuneFromInt32", NewList<Slice_int32>, AsList<Slice_rune>, true},
                      ListCase{"Int32FromRune", NewList<Slice_rune>, AsList<Slice_int32>, true},
                      ListCase{"IntFromInt64", NewList<Slice_int64>, AsList<Slice_int>, false},
                      ListCase{"Int64FromInt", NewList<Slice_int>, AsList<Slice_int64>, false},
                      ListCase{"UintFromUint64", NewList<Slice_uint64>, AsList<Slice_uint>, false},
                      ListCase{"Uint64FromUint", NewList<Slice_uint>, AsList<Slice_uint64>, false},
                      ListCase{"Float32FromFloat64", NewList<Slice_float64>, AsList<Slice_float32>, false},
                      ListCase{"Float64FromFloat32", NewList<Slice_float32>, AsList<Slice_float64>, false},
                      ListCase{"Int8FromUint8", NewList<Slice_uint8>, AsList<Slice_int8>, false},
                      ListCase{"Int64FromRecord", New<TableVarDeclaration>, AsList<Slice_int64>, false},
                      ListCase{"StringFromModel", NewModel, AsList<Slice_string>, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A write made under a writing Hold through the uint8 converter lands in the list registered as
// byte. deptrFromHandle hands back that same list.
TEST(ListConverter, WritesThroughOneFamilyShowInTheOther) {
  auto bytes = std::make_shared<zel::List<uint8_t>>();
  const Handle h = Converter<Slice_byte>::handleFromPtr(bytes);
  Converter<Slice_uint8>::ptrFromHandle(Hold(kWriting), h)->Append(200);
  ASSERT_EQ(bytes->length, 1);
  EXPECT_EQ((*bytes)[0], 200);
  EXPECT_EQ(Converter<Slice_byte>::deptrFromHandle(Hold(kReading), h).get(), bytes.get());
}

// Zero, a negative number, a number far past any issued, and a released handle: none of them
// resolves.
std::vector<std::pair<std::string, Handle>> UnregisteredHandles() {
  return {{"zero", 0},
          {"minus one", -1},
          {"never issued", INT64_MAX},
          {"released", Released(NewList<Slice_int64>())}};
}

template <class E>
void ExpectEmpty(const zel::List<E>& list) {
  EXPECT_EQ(list.length, 0);
  EXPECT_EQ(list.capacity, 0);
  EXPECT_EQ(list.storage, nullptr);
}

// Pointer converters give null for these handles, and by-value converters an empty list. Neither
// reports them as refused.
TEST(Converters, UnregisteredHandlesGiveNothing) {
  for (const auto& [what, h] : UnregisteredHandles()) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Converter<Slice_int64>::ptrFromHandle(Hold(kReading), h).get(), nullptr);
    EXPECT_EQ(Converter<Slice_string>::ptrFromHandle(Hold(kReading), h).get(), nullptr);
    ExpectEmpty(*Converter<Slice_int64>::deptrFromHandle(Hold(kReading), h));
    ExpectEmpty(*Converter<Slice_string>::deptrFromHandle(Hold(kReading), h));
    EXPECT_EQ(ptrFromHandle_features_TableVarDeclaration(Hold(kReading), h).get(), nullptr);
    EXPECT_EQ(ptrFromHandle_base_BaseZelModel(Hold(kReading), h).get(), nullptr);
    EXPECT_EQ(ptrFromHandle_base_IZelModel(Hold(kReading), h).get(), nullptr);
    EXPECT_EQ(ptrFromHandle_context_Context(Hold(kReading), h).get(), nullptr);
    EXPECT_EQ(ptrFromHandle_Ptr_pongo2_Options(Hold(kReading), h).get(), nullptr);
  }
}

// --- Record and value converters --------------------------------------------

TEST(RecordConverter, AcceptsItsKindAndWhatEmbedsItFirst) {
  // A handle of the converter's own kind yields the object itself. A record that embeds the kind
  // first yields the embedded member's address.
  const Handle own = New<TableVarDeclaration>();
  EXPECT_EQ(ptrFromHandle_features_TableVarDeclaration(Hold(kReading), own).get(), Lookup(own).ref.get());
  auto declaration = std::make_shared<FeatureIdentifierDeclaration>();
  const Handle outer = Converter<FeatureIdentifierDeclaration>::handleFromPtr(declaration);
  EXPECT_EQ(ptrFromHandle_features_TableVarDeclaration(Hold(kReading), outer).get(), &declaration->TableVarDeclaration);
  const Handle model = New<EntityFeaturesModel>();
  EXPECT_EQ(ptrFromHandle_base_BaseZelModel(Hold(kReading), model).get(),
            &std::static_pointer_cast<EntityFeaturesModel>(Lookup(model).ref)->BaseZelModel);
}

TEST(RecordConverter, RefusesOtherKinds) {
  const std::function<Looked(Handle)> table_var = [](Handle h) {
    return LookedUp(ptrFromHandle_features_TableVarDeclaration(Hold(kReading), h));
  };
  const std::function<Looked(Handle)> feature_table = [](Handle h) {
    return LookedUp(ptrFromHandle_features_FeatureTableBuildSpec(Hold(kReading), h));
  };
  const std::function<Looked(Handle)> base_model = [](Handle h) {
    return LookedUp(ptrFromHandle_base_BaseZelModel(Hold(kReading), h));
  };
  // convert refers to the std::function locals above, which live as long as this array.
  const struct {
    const char* what;
    const std::function<Looked(Handle)>& convert;
    Handle h;
  } cases[] = {
      {"macro as table var", table_var, New<features::MacroDeclaration>()},
      {"list as table var", table_var, NewList<Slice_string>()},
      {"model as table var", table_var, NewModel()},
      {"resource decl as feature table", feature_table, New<zel::ResourceDeclSpec>()},
      {"id stitching build as feature table", feature_table, New<identity::IdStitchingBuildSpec>()},
      {"options as base model", base_model, NewOptions()},
  };
  // Each case is refused with kWrongKind, including an IdStitchingBuildSpec read as the
  // FeatureTableBuildSpec that embeds it: a part never converts up to its outer kind.
  for (const auto& c : cases) ExpectWrongKind(c.convert, c.h, c.what);
}

// One handle of every kind the binding registers, each with what it is.
std::vector<std::pair<const Kind*, Handle>> OneOfEveryKind() {
  std::vector<std::pair<const Kind*, Handle>> all;
// PYZEL_FUNCTIONS calls the second macro for each list family and the third for each record it
// lists, ignoring its other two arguments. Families sharing an element type add the same kind more
// than once.
#define PYZEL_TEST_LIST(F, E) all.emplace_back(kind_of<zel::List<Slice_##E::Element>>, NewList<Slice_##E>());
#define PYZEL_TEST_RECORD(F, package, Type) all.emplace_back(kind_of<package::Type>, New<package::Type>());
  PYZEL_FUNCTIONS(PYZEL_IGNORE, PYZEL_TEST_LIST, PYZEL_TEST_RECORD, PYZEL_IGNORE)
#undef PYZEL_TEST_LIST
#undef PYZEL_TEST_RECORD
  all.emplace_back(kind_of<zel::List<zel::ResourceDeclSpec>>, NewResourceList());
  all.emplace_back(kind_of<base::Options>, NewOptions());
  all.emplace_back(kind_of<base::IZelModel>, NewModel());
  all.emplace_back(kind_of<context::Context>, NewContext());
  return all;
}

TEST(ValueConverters, AcceptOnlyTheirOwnKind) {
  const struct {
    const Kind* kind;
    std::function<Looked(Handle)> convert;
  } converters[] = {
      {kind_of<base::IZelModel>, [](Handle h) { return LookedUp(ptrFromHandle_base_IZelModel(Hold(kReading), h)); }},
      {kind_of<context::Context>, [](Handle h) { return LookedUp(ptrFromHandle_context_Context(Hold(kReading), h)); }},
      {kind_of<base::Options>, [](Handle h) { return LookedUp(ptrFromHandle_Ptr_pongo2_Options(Hold(kReading), h)); }},
  };
  // Every pairing of a kind with a value converter is tried. The converter accepts only a handle
  // registered under its exact kind, and refuses every other kind, records and lists alike, with
  // the handle named.
  for (const auto& [kind, h] : OneOfEveryKind()) {
    for (const auto& converter : converters) {
      const std::string what = std::string(kind->name) + " as " + std::string(converter.kind->name);
      if (kind == converter.kind) {
        EXPECT_EQ(converter.convert(h).found, Lookup(h).ref.get()) << what;
      } else {
        ExpectWrongKind(converter.convert, h, what);
      }
    }
  }
}

TEST(Converters, NullPointerRegistersNothing) {
  const int64_t before = handles::NumHandles();
  // A null pointer gives -1 instead of a handle.
  EXPECT_EQ(Converter<Slice_byte>::handleFromPtr(nullptr), -1);
  EXPECT_EQ(Converter<Slice_string>::handleFromPtr(nullptr), -1);
  EXPECT_EQ(handleFromPtr_features_TableVarDeclaration(nullptr), -1);
  EXPECT_EQ(handleFromPtr_base_BaseZelModel(nullptr), -1);
  EXPECT_EQ(handleFromPtr_Ptr_pongo2_Options(nullptr), -1);
  EXPECT_EQ(handleFromPtr_base_IZelModel(nullptr), -1);
  EXPECT_EQ(handleFromPtr_context_Context(nullptr), -1);
  EXPECT_EQ(handles::NumHandles(), before);
  // Nor did they use up a number.
  const Handle a = New<TableVarDeclaration>();
  // Handles are numbered one after another: if a is 7, the next must be 8. That holds only if the
  // failed registration in between took no number.
  EXPECT_EQ(handleFromPtr_features_TableVarDeclaration(nullptr), -1);
  EXPECT_EQ(New<TableVarDeclaration>(), a + 1);
}

// --- Kinds ------------------------------------------------------------------

TEST(Kinds, FamiliesOfOneElementTypeShareAKind) {
  // Families with one element type share a kind, so their lists are interchangeable. Families with
  // distinct element types keep distinct kinds.
  EXPECT_EQ(kind_of<zel::List<Slice_byte::Element>>, kind_of<zel::List<Slice_uint8::Element>>);
  EXPECT_EQ(kind_of<zel::List<Slice_rune::Element>>, kind_of<zel::List<Slice_int32::Element>>);
  EXPECT_NE(kind_of<zel::List<Slice_int::Element>>, kind_of<zel::List<Slice_int64::Element>>);
  EXPECT_NE(kind_of<zel::List<Slice_uint::Element>>, kind_of<zel::List<Slice_uint64::Element>>);
  EXPECT_NE(kind_of<zel::List<Slice_int8::Element>>, kind_of<zel::List<Slice_uint8::Element>>);
  // Empty records look alike; only their kinds tell them apart.
  EXPECT_NE(kind_of<base::ZelModel>, kind_of<base::ZelContext>);
  // The registration texts stay the family's own.
  EXPECT_EQ(Slice_byte::kTypeName, "[]byte");
  // Each family keeps its own type name, even where it shares a kind.
  EXPECT_EQ(Slice_uint8::kTypeName, "[]uint8");
  EXPECT_EQ(Slice_rune::kTypeName, "[]rune");
  EXPECT_EQ(Slice_int32::kTypeName, "[]int32");
}

// Options is named "*pongo2.Options" and counts as a record. IZelModel, Context and every list,
// including a list of records, do not.
TEST(Kinds, NamesAndRecordness) {
  const struct {
    const Kind* kind;
    std::string_view constant;
    std::string_view name;
    bool record;
  } cases[] = {
      {kind_of<zel::ModeRefBuildSpec>, kKindName<zel::ModeRefBuildSpec>.view(), "zel.ModeRefBuildSpec", true},
      {kind_of<FeatureIdentifierDeclaration>, kKindName<FeatureIdentifierDeclaration>.view(),
       "features.FeatureIdentifierDeclaration", true},
      {kind_of<identity::IdEdgeSignal>, kKindName<identity::IdEdgeSignal>.view(), "identity.IdEdgeSignal", true},
      {kind_of<sources::ModelSourceBuildSpec>, kKindName<sources::ModelSourceBuildSpec>.view(),
       "sources.ModelSourceBuildSpec", true},
      {kind_of<base::ZelContext>, kKindName<base::ZelContext>.view(), "base.ZelContext", true},
      {kind_of<base::Options>, kKindName<base::Options>.view(), "*pongo2.Options", true},
      {kind_of<base::IZelModel>, kKindName<base::IZelModel>.view(), "base.IZelModel", false},
      {kind_of<context::Context>, kKindName<context::Context>.view(), "context.Context", false},
      {kind_of<zel::List<Int>>, kKindName<zel::List<Int>>.view(), "[]int", false},
      {kind_of<zel::List<Uint>>, kKindName<zel::List<Uint>>.view(), "[]uint", false},
      {kind_of<zel::List<int64_t>>, kKindName<zel::List<int64_t>>.view(), "[]int64", false},
      {kind_of<zel::List<uint8_t>>, kKindName<zel::List<uint8_t>>.view(), "[]uint8", false},
      {kind_of<zel::List<int8_t>>, kKindName<zel::List<int8_t>>.view(), "[]int8", false},
      {kind_of<zel::List<int32_t>>, kKindName<zel::List<int32_t>>.view(), "[]int32", false},
      {kind_of<zel::List<uint16_t>>, kKindName<zel::List<uint16_t>>.view(), "[]uint16", false},
      {kind_of<zel::List<float>>, kKindName<zel::List<float>>.view(), "[]float32", false},
      {kind_of<zel::List<double>>, kKindName<zel::List<double>>.view(), "[]float64", false},
      {kind_of<zel::List<bool>>, kKindName<zel::List<bool>>.view(), "[]bool", false},
      {kind_of<zel::List<std::string>>, kKindName<zel::List<std::string>>.view(), "[]string", false},
      {kind_of<zel::List<zel::ResourceDeclSpec>>, kKindName<zel::List<zel::ResourceDeclSpec>>.view(),
       "[]zel.ResourceDeclSpec", false},
  };
  for (const auto& c : cases) {
    // The compile-time name constant and the kind's runtime name must both equal the expected
    // text.
    EXPECT_EQ(c.constant, c.name);
    EXPECT_EQ(c.kind->name, c.name);
    EXPECT_EQ(c.kind->is_record, c.record) << c.name;
  }
}

TEST(Kinds, EmbeddedFirstFieldsAreDeclaredWhereTheRecordsHaveThem) {
  const struct {
    const Kind* kind;
    const Kind* embedded_first;
  } cases[] = {
      {kind_of<FeatureIdentifierDeclaration>, kind_of<TableVarDeclaration>},
      {kind_of<FeatureTableBuildSpec>, kind_of<identity::IdStitchingBuildSpec>},
      {kind_of<EntityFeaturesModel>, kind_of<base::BaseZelModel>},
      {kind_of<IdStitchingModel>, kind_of<base::BaseZelModel>},
      {kind_of<zel::ResourceDeclSpec>, nullptr},
      {kind_of<identity::IdEdgeSignal>, nullptr},
      {kind_of<TableVarDeclaration>, nullptr},
      {kind_of<zel::List<int64_t>>, nullptr},
  };
  for (const auto& c : cases) {
    // A kind declares an embedded first kind and the function that reaches it together, or
    // neither. Kinds without one, records included, stop the look-up.
    EXPECT_EQ(c.kind->embedded_first, c.embedded_first) << c.kind->name;
    EXPECT_EQ(c.kind->to_embedded_first != nullptr, c.embedded_first != nullptr) << c.kind->name;
  }
}

}  // namespace
}  // namespace pyzel
