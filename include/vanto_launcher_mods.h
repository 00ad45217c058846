/* The launcher's view of the mod catalogue: one table of C callbacks and the
 * flat records they fill. The game host owns the one table (the mod runtime
 * fills it); the launcher calls it from its UI and commit job threads. The
 * layout is a boundary between separately built halves: never reorder. */
#ifndef KARVO_VANTO_LAUNCHER_MODS_H
#define KARVO_VANTO_LAUNCHER_MODS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Defines the records and the callback table through which a launcher lists, changes and commits
   mods. The launcher passes a record to a getter along with an index, and the callback fills it.
   Counts come either from a count callback or from a field of an already filled record, so a
   package or feature is read before its options, and an option before its choices. The strings in
   the records then serve as keys: package, feature, option and resource ids are passed back to
   name the target of a later call. Compile-time checks at the end pin the sizes and offsets both
   halves rely on. */
#define VANTO_LAUNCHER_MOD_AUTHOR_LINKS 8

typedef struct VantoLauncherCModAuthorLink {
    char name[64];
    char url[256];
} VantoLauncherCModAuthorLink;

/* Text sits in fixed arrays rather than behind pointers, so a filled record stays readable without
   any storage of the callback's side. The price is that every array length is part of the binary
   layout. */
typedef struct VantoLauncherCModPackage {
    char id[96];
    char version[32]; /* of the selected (else highest installed) version */
    char name[128];
    char author[96];
    /* The array takes its full room whatever the count says: 8 links of 320 bytes are 2560 bytes.
       Read only the first author_link_count entries. */
    VantoLauncherCModAuthorLink author_links[VANTO_LAUNCHER_MOD_AUTHOR_LINKS];
    int32_t author_link_count; /* 0..8 */
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char notice[256];      /* shown when has_notice is set */
    uint32_t enabled;      /* 1: at least one feature enabled */
    uint32_t option_count; /* options of every feature */
    uint32_t removable;    /* 1: installed and nothing enabled */
    uint32_t has_notice;
} VantoLauncherCModPackage;

/* A feature is addressed by the pair package_id and id, which is what the feature callbacks take;
   id alone is not enough for them. */
typedef struct VantoLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96]; /* the package author when the feature has none */
    VantoLauncherCModAuthorLink author_links[VANTO_LAUNCHER_MOD_AUTHOR_LINKS];
    int32_t author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256]; /* first preview diagnostic about the feature */
    uint32_t enabled;
    uint32_t option_count;
    uint32_t has_diagnostic;
    /* Keeps its four bytes at offset 4400, so that hidden stays at 4404 and channel at the
       asserted 4408. */
    uint32_t reserved;
    uint32_t hidden;
    int32_t channel; /* 0 stable, 1 experimental, 2 developer */
} VantoLauncherCModFeature;

/* Serves both package options and feature options. Values travel as text for each type, here and
   in the setters, while the limits are 64-bit integers; an integer option therefore needs
   converting before it is compared with min and max. */
typedef struct VantoLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128]; /* current value */
    char default_value[128];
    uint32_t type; /* 0 boolean, 1 choice, 2 integer */
    int64_t min;
    int64_t max;
    int64_t step;
    /* Bounds the index for choice_get or feature_choice_get, as the table has no callback that
       counts choices. */
    int32_t choice_count;
    uint32_t disabled; /* 1: its disabling option is "true" */
} VantoLauncherCModOption;

typedef struct VantoLauncherCModChoice {
    char value[128];
    char label[128];
} VantoLauncherCModChoice;

typedef struct VantoLauncherCModVersion {
    char version[32];
    uint32_t selected;
    uint32_t removable;
} VantoLauncherCModVersion;

typedef struct VantoLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    /* The limit is in bytes, not characters. A UTF-8 character can take four bytes, so 1024 bytes
       may hold as few as 256 characters, less any terminator. */
    char path[1024]; /* effective path, UTF-8 */
    char status[256];
    char file_patterns[128];
    char file_description[128];
    uint32_t required;
    uint32_t path_ok;
    char format[64];
} VantoLauncherCModResource;

typedef struct VantoLauncherCModDiagnostic {
    uint32_t severity; /* 2 */
    char resource[192];
    char message[512];
    char other_package[96];
    char other_feature[96];
} VantoLauncherCModDiagnostic;

/* A package that could not be loaded: where it lies and why. */
typedef struct VantoLauncherCModLoadError {
    char package[512]; /* the package's folder (or the file at fault) */
    char message[1024];
} VantoLauncherCModLoadError;

/* ctx is handed back as the first argument of every callback. Results are 1
 * for success, 0 for failure, or a count. */
typedef struct VantoLauncherCModProvider {
    void* ctx;
    int32_t (*package_count)(void* ctx);
    int32_t (*package_get)(void* ctx, int32_t index, VantoLauncherCModPackage* out);
    /* There is no matching count callback: the number of options comes from option_count in the
       package record, so package_get has to run first. */
    int32_t (*option_get)(void* ctx, const char* package_id, int32_t index, VantoLauncherCModOption* out);
    int32_t (*choice_get)(void* ctx, const char* package_id, const char* option_id, int32_t index,
                          VantoLauncherCModChoice* out);
    int32_t (*version_count)(void* ctx, const char* package_id);
    int32_t (*version_get)(void* ctx, const char* package_id, int32_t index, VantoLauncherCModVersion* out);
    int32_t (*install)(void* ctx, const char* archive_path);
    /* Takes a version besides the id, since one package can have several installed; version_get
       supplies the strings. */
    int32_t (*remove)(void* ctx, const char* package_id, const char* version);
    int32_t (*enable)(void* ctx, const char* package_id, int32_t enabled);
    int32_t (*select)(void* ctx, const char* package_id, const char* version);
    int32_t (*set_option)(void* ctx, const char* package_id, const char* option_id, const char* value);
    int32_t (*commit)(void* ctx, const char* media_path);
    /* Returns text instead of a 1 or 0 result. The pointer is const and the table offers no
       callback to release it. */
    const char* (*error)(void* ctx);
    int32_t (*feature_count)(void* ctx);
    int32_t (*feature_get)(void* ctx, int32_t index, VantoLauncherCModFeature* out);
    /* Here too the bound is a record field, option_count of the feature read through feature_get. */
    int32_t (*feature_option_get)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                                  VantoLauncherCModOption* out);
    int32_t (*feature_choice_get)(void* ctx, const char* package_id, const char* feature_id,
                                  const char* option_id, int32_t index, VantoLauncherCModChoice* out);
    int32_t (*feature_enable)(void* ctx, const char* package_id, const char* feature_id, int32_t enabled);
    int32_t (*feature_set_option)(void* ctx, const char* package_id, const char* feature_id,
                                  const char* option_id, const char* value);
    int32_t (*diagnostic_count)(void* ctx, const char* package_id, const char* feature_id);
    int32_t (*diagnostic_get)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                              VantoLauncherCModDiagnostic* out);
    const char* package_extension;   /* null: the launcher's default */
    const char* package_description; /* null: the launcher's default */
    int32_t (*commit_netplay)(void* ctx, const char* media_path);
    int32_t (*feature_resource_count)(void* ctx, const char* package_id, const char* feature_id);
    int32_t (*feature_resource_get)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                                    VantoLauncherCModResource* out);
    int32_t (*feature_resource_set_path)(void* ctx, const char* package_id, const char* feature_id,
                                         const char* resource_id, const char* path);
    /* Test this pointer before calling it, because null is a permitted value and a call through a
       null function pointer is undefined behaviour. */
    int32_t (*failed_package_count)(void* ctx); /* null: not listed */
    int32_t (*failed_package_get)(void* ctx, int32_t index, VantoLauncherCModLoadError* out);
    uint32_t hide_hidden_features;
    uint32_t prepare_required; /* non-zero: run prepare before play */
    int32_t (*prepare)(void* ctx, const char* media_path);
    /* Yields text for the given step, not a status, so the 1 or 0 convention does not apply. */
    const char* (*prepare_label)(void* ctx, int32_t step);
} VantoLauncherCModProvider;

#ifdef __cplusplus
/* C++ and C11 spell the compile-time check differently; the macro lets one list of checks serve
   both compilers. */
#define KARVO_VLM_ASSERT static_assert
#else
#define KARVO_VLM_ASSERT _Static_assert
#endif
KARVO_VLM_ASSERT(sizeof(VantoLauncherCModAuthorLink) == 320, "VantoLauncherCModAuthorLink size");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModPackage, author_links) == 352,
                 "VantoLauncherCModPackage.author_links");
/* 352 bytes of leading text plus 8 links of 320 bytes give 2912. Changing the link limit breaks
   this check and moves each later field. */
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModPackage, author_link_count) == 2912,
                 "VantoLauncherCModPackage.author_link_count");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModPackage, notice) == 3876, "VantoLauncherCModPackage.notice");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModPackage, enabled) == 4132, "VantoLauncherCModPackage.enabled");
KARVO_VLM_ASSERT(sizeof(VantoLauncherCModPackage) == 4148, "VantoLauncherCModPackage size");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModFeature, author_links) == 576,
                 "VantoLauncherCModFeature.author_links");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModFeature, group) == 4036, "VantoLauncherCModFeature.group");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModFeature, enabled) == 4388, "VantoLauncherCModFeature.enabled");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModFeature, channel) == 4408, "VantoLauncherCModFeature.channel");
KARVO_VLM_ASSERT(sizeof(VantoLauncherCModFeature) == 4412, "VantoLauncherCModFeature size");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModOption, type) == 1088, "VantoLauncherCModOption.type");
/* The field type ends at 1092, but a 64-bit integer is aligned to 8, so four bytes of padding put
   min at 1096. */
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModOption, min) == 1096, "VantoLauncherCModOption.min");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModOption, choice_count) == 1120,
                 "VantoLauncherCModOption.choice_count");
KARVO_VLM_ASSERT(sizeof(VantoLauncherCModOption) == 1128, "VantoLauncherCModOption size");
KARVO_VLM_ASSERT(sizeof(VantoLauncherCModChoice) == 256, "VantoLauncherCModChoice size");
KARVO_VLM_ASSERT(sizeof(VantoLauncherCModVersion) == 40, "VantoLauncherCModVersion size");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModResource, path) == 736, "VantoLauncherCModResource.path");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModResource, required) == 2272, "VantoLauncherCModResource.required");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModResource, format) == 2280, "VantoLauncherCModResource.format");
KARVO_VLM_ASSERT(sizeof(VantoLauncherCModResource) == 2344, "VantoLauncherCModResource size");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModDiagnostic, message) == 196,
                 "VantoLauncherCModDiagnostic.message");
KARVO_VLM_ASSERT(sizeof(VantoLauncherCModDiagnostic) == 900, "VantoLauncherCModDiagnostic size");
KARVO_VLM_ASSERT(sizeof(VantoLauncherCModLoadError) == 1536, "VantoLauncherCModLoadError size");
/* ctx and the eleven callbacks before commit are twelve pointers of 8 bytes, hence 96. The figure
   holds only for 64-bit builds, so a 32-bit one stops here. */
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModProvider, commit) == 96, "VantoLauncherCModProvider.commit");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModProvider, diagnostic_get) == 168,
                 "VantoLauncherCModProvider.diagnostic_get");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModProvider, package_extension) == 176,
                 "VantoLauncherCModProvider.package_extension");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModProvider, commit_netplay) == 192,
                 "VantoLauncherCModProvider.commit_netplay");
/* Thirty pointers come first, 240 bytes in all. The two 32-bit flags then share one 8-byte slot,
   which leaves prepare at 248 with no padding. */
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModProvider, hide_hidden_features) == 240,
                 "VantoLauncherCModProvider.hide_hidden_features");
KARVO_VLM_ASSERT(offsetof(VantoLauncherCModProvider, prepare) == 248, "VantoLauncherCModProvider.prepare");
KARVO_VLM_ASSERT(sizeof(VantoLauncherCModProvider) == 264, "VantoLauncherCModProvider size");
#undef KARVO_VLM_ASSERT

#ifdef __cplusplus
}
#endif

#endif
