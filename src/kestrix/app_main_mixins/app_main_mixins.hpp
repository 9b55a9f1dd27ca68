#pragma once
// The feature classes that the application object is composed of, in composition order:
// DisplayStateMixin, UiLayoutMixin, PipelineIngestMixin, CurationAuditMixin. (The host contract
// they share, KestrixHostProtocol, is in kestrix/host_contract/host_protocol.hpp.)

#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_mixin.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"
#include "kestrix/app_main_mixins/curation_audit/curation_audit_mixin.hpp"
