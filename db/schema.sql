-- Poultry-farm ERP schema, as the maintenance tools (stockhaul, relinker,
-- coopfold, twinmerge, tallycheck) and the FIFO stock engine expect it.
--
-- Loads into an empty database (schema public) with
--   psql -v ON_ERROR_STOP=1 -f db/schema.sql
-- No extension is needed. The tools create no tables themselves; this file
-- stands in for the ERP's own migrations in tests and in the demo.
--
-- Reference rules the maintenance tools check through the system catalogue
-- before they rewrite anything:
--   * every column whose name contains "product_warehouse_id" carries a
--     single-column foreign key to product_warehouses(id), except the four the
--     tools rewrite without one: fifo_stock_v2_operation_log,
--     fifo_stock_v2_reflow_checkpoints, fifo_stock_v2_shadow_allocations
--     (product_warehouse_id) and recording_depletions
--     (source_product_warehouse_id);
--   * foreign keys to warehouses(id) exist only on product_warehouses.warehouse_id,
--     purchase_items.warehouse_id, stock_transfers.from_warehouse_id and
--     stock_transfers.to_warehouse_id, and no other column has "warehouse_id"
--     in its name;
--   * every foreign key is over a single column.
-- Keep to these rules when adding tables, or the tools refuse to run.

SET client_min_messages = warning;

BEGIN;

-- ---------------------------------------------------------------------------
-- Users and small reference tables
-- ---------------------------------------------------------------------------

CREATE TABLE users (
    id          bigserial PRIMARY KEY,
    id_user     bigint UNIQUE,
    email       varchar(50) UNIQUE,
    name        varchar(50) NOT NULL,
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE INDEX idx_users_deleted_at ON users (deleted_at);

CREATE TABLE uoms (
    id          bigserial PRIMARY KEY,
    name        varchar(50) NOT NULL,
    created_by  bigint NOT NULL REFERENCES users (id),
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE UNIQUE INDEX uoms_name_unique ON uoms (name) WHERE deleted_at IS NULL;
CREATE INDEX idx_uoms_deleted_at ON uoms (deleted_at);

CREATE TABLE suppliers (
    id          bigserial PRIMARY KEY,
    name        varchar(100) NOT NULL,
    phone       varchar(50),
    address     text,
    created_by  bigint REFERENCES users (id),
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE INDEX idx_suppliers_deleted_at ON suppliers (deleted_at);

CREATE TYPE house_type_enum AS ENUM ('open_house', 'close_house', 'semi_close_house');

-- ---------------------------------------------------------------------------
-- Master data: areas, locations, kandang groups, kandangs
-- ---------------------------------------------------------------------------

CREATE TABLE areas (
    id          bigserial PRIMARY KEY,
    name        varchar(50) NOT NULL,
    created_by  bigint NOT NULL REFERENCES users (id),
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE UNIQUE INDEX areas_name_unique ON areas (name) WHERE deleted_at IS NULL;
CREATE INDEX idx_areas_deleted_at ON areas (deleted_at);

CREATE TABLE locations (
    id          bigserial PRIMARY KEY,
    name        varchar(50) NOT NULL,
    address     text NOT NULL,
    area_id     bigint NOT NULL REFERENCES areas (id),
    created_by  bigint NOT NULL REFERENCES users (id),
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE UNIQUE INDEX locations_name_unique ON locations (name) WHERE deleted_at IS NULL;
CREATE INDEX idx_locations_deleted_at ON locations (deleted_at);
CREATE INDEX idx_locations_area_id ON locations (area_id);

CREATE TABLE kandang_groups (
    id          bigserial PRIMARY KEY,
    name        varchar(50) NOT NULL,
    status      varchar(50) NOT NULL,
    location_id bigint NOT NULL REFERENCES locations (id),
    pic_id      bigint NOT NULL REFERENCES users (id),
    created_by  bigint NOT NULL REFERENCES users (id),
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE UNIQUE INDEX kandang_groups_name_unique ON kandang_groups (name) WHERE deleted_at IS NULL;
CREATE INDEX idx_kandang_groups_deleted_at ON kandang_groups (deleted_at);
CREATE INDEX idx_kandang_groups_location_id ON kandang_groups (location_id);

CREATE TABLE kandangs (
    id               bigserial PRIMARY KEY,
    name             varchar(50) NOT NULL,
    status           varchar(50) NOT NULL,
    house_type       house_type_enum,
    location_id      bigint NOT NULL REFERENCES locations (id),
    kandang_group_id bigint NOT NULL REFERENCES kandang_groups (id),
    capacity         numeric(15,3) NOT NULL,
    pic_id           bigint NOT NULL REFERENCES users (id),
    created_by       bigint NOT NULL REFERENCES users (id),
    created_at       timestamptz NOT NULL DEFAULT now(),
    updated_at       timestamptz NOT NULL DEFAULT now(),
    deleted_at       timestamptz
);
CREATE UNIQUE INDEX kandangs_name_unique ON kandangs (name) WHERE deleted_at IS NULL;
CREATE INDEX idx_kandangs_deleted_at ON kandangs (deleted_at);
CREATE INDEX idx_kandangs_location_id ON kandangs (location_id);
CREATE INDEX idx_kandangs_kandang_group_id ON kandangs (kandang_group_id);

-- ---------------------------------------------------------------------------
-- Warehouses. type is compared upper-cased: 'KANDANG' for a kandang's own
-- warehouse (kandang_id set), 'LOKASI' for the farm warehouse of location_id.
-- ---------------------------------------------------------------------------

CREATE TABLE warehouses (
    id          bigserial PRIMARY KEY,
    name        varchar(50) NOT NULL,
    type        text NOT NULL,
    area_id     bigint NOT NULL REFERENCES areas (id),
    location_id bigint REFERENCES locations (id),
    kandang_id  bigint REFERENCES kandangs (id),
    created_by  bigint NOT NULL REFERENCES users (id),
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE INDEX idx_warehouses_deleted_at ON warehouses (deleted_at);
CREATE INDEX idx_warehouses_location_id ON warehouses (location_id);
CREATE INDEX idx_warehouses_kandang_id ON warehouses (kandang_id);
CREATE INDEX idx_warehouses_area_id ON warehouses (area_id);

-- ---------------------------------------------------------------------------
-- Products, categories and flags
-- ---------------------------------------------------------------------------

CREATE TABLE product_categories (
    id          bigserial PRIMARY KEY,
    name        varchar(50) NOT NULL,
    code        varchar(10) NOT NULL,
    created_by  bigint NOT NULL REFERENCES users (id),
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE UNIQUE INDEX product_categories_name_unique ON product_categories (name) WHERE deleted_at IS NULL;
CREATE UNIQUE INDEX product_categories_code_unique ON product_categories (code) WHERE deleted_at IS NULL;
CREATE INDEX idx_product_categories_deleted_at ON product_categories (deleted_at);

CREATE TABLE products (
    id                  bigserial PRIMARY KEY,
    name                varchar(50) NOT NULL,
    brand               varchar(50) NOT NULL,
    sku                 varchar(100),
    uom_id              bigint NOT NULL REFERENCES uoms (id),
    product_category_id bigint NOT NULL REFERENCES product_categories (id),
    product_price       numeric(15,3) NOT NULL,
    selling_price       numeric(15,3),
    tax                 numeric(15,3),
    expiry_period       integer,
    created_by          bigint NOT NULL REFERENCES users (id),
    created_at          timestamptz NOT NULL DEFAULT now(),
    updated_at          timestamptz NOT NULL DEFAULT now(),
    deleted_at          timestamptz,
    is_visible          boolean DEFAULT true
);
CREATE UNIQUE INDEX products_name_unique ON products (name) WHERE deleted_at IS NULL;
CREATE UNIQUE INDEX products_sku_unique ON products (sku) WHERE deleted_at IS NULL;
CREATE INDEX idx_products_deleted_at ON products (deleted_at);
CREATE INDEX idx_products_product_category_id ON products (product_category_id);

-- Polymorphic name tags: flagable_type 'products' or 'nonstocks'. Hard-deleted.
CREATE TABLE flags (
    id            bigserial PRIMARY KEY,
    name          varchar(50) NOT NULL,
    flagable_id   bigint NOT NULL,
    flagable_type varchar(50) NOT NULL,
    created_at    timestamptz NOT NULL DEFAULT now(),
    updated_at    timestamptz NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX flags_unique_flagable ON flags (name, flagable_id, flagable_type);
CREATE INDEX flags_flagable_lookup ON flags (flagable_type, flagable_id);

-- Minimal non-stock items (expense lines flag them too).
CREATE TABLE nonstocks (
    id          bigserial PRIMARY KEY,
    name        varchar(50) NOT NULL,
    uom_id      bigint REFERENCES uoms (id),
    created_by  bigint REFERENCES users (id),
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE INDEX idx_nonstocks_deleted_at ON nonstocks (deleted_at);

CREATE TABLE expense_nonstocks (
    id          bigserial PRIMARY KEY,
    nonstock_id bigint REFERENCES nonstocks (id),
    qty         numeric(15,3) NOT NULL DEFAULT 0,
    price       numeric(15,3) NOT NULL DEFAULT 0,
    total_price numeric(15,3) NOT NULL DEFAULT 0,
    notes       text,
    created_by  bigint REFERENCES users (id),
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE INDEX idx_expense_nonstocks_deleted_at ON expense_nonstocks (deleted_at);

CREATE TABLE production_standards (
    id          bigserial PRIMARY KEY,
    name        varchar(100) NOT NULL,
    created_by  bigint REFERENCES users (id),
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz
);
CREATE INDEX idx_production_standards_deleted_at ON production_standards (deleted_at);

-- ---------------------------------------------------------------------------
-- Production: project flocks and their kandang placements
-- ---------------------------------------------------------------------------

CREATE TABLE project_flocks (
    id                     bigserial PRIMARY KEY,
    flock_name             varchar(255) NOT NULL UNIQUE,
    area_id                bigint NOT NULL REFERENCES areas (id),
    category               varchar(20) NOT NULL,
    production_standard_id bigint REFERENCES production_standards (id),
    location_id            bigint NOT NULL REFERENCES locations (id),
    created_by             bigint NOT NULL REFERENCES users (id),
    created_at             timestamptz NOT NULL DEFAULT now(),
    updated_at             timestamptz NOT NULL DEFAULT now(),
    deleted_at             timestamptz
);
CREATE INDEX idx_project_flocks_deleted_at ON project_flocks (deleted_at);

-- One placement of a flock in a kandang for one period; closed when closed_at
-- is set. Physically deleted.
CREATE TABLE project_flock_kandangs (
    id               bigserial PRIMARY KEY,
    project_flock_id bigint NOT NULL REFERENCES project_flocks (id),
    kandang_id       bigint NOT NULL REFERENCES kandangs (id),
    period           integer NOT NULL,
    closed_at        timestamptz,
    created_at       timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idx_project_flock_kandangs_project ON project_flock_kandangs (project_flock_id);
CREATE INDEX idx_project_flock_kandangs_kandang ON project_flock_kandangs (kandang_id);
CREATE UNIQUE INDEX idx_project_flock_kandangs_unique ON project_flock_kandangs (project_flock_id, kandang_id);
CREATE INDEX idx_project_flock_kandangs_closed_at ON project_flock_kandangs (closed_at);

-- Approval steps of any approvable record ('PROJECT_FLOCKS' for project
-- flocks); the highest id is the latest step. Physically deleted.
CREATE TABLE approvals (
    id              bigserial PRIMARY KEY,
    approvable_type varchar(50) NOT NULL,
    approvable_id   bigint NOT NULL,
    step_number     integer NOT NULL CHECK (step_number BETWEEN 0 AND 65535),
    step_name       text NOT NULL,
    action          varchar(20),
    notes           text,
    action_at       timestamptz NOT NULL DEFAULT now(),
    action_by       bigint REFERENCES users (id)
);
CREATE INDEX approvals_approvable_lookup ON approvals (approvable_type, approvable_id);
CREATE INDEX idx_approvals_action_by ON approvals (action_by);

-- ---------------------------------------------------------------------------
-- Stock: product warehouses (one product in one warehouse, optionally bound
-- to one placement), stock ledger, purchases
-- ---------------------------------------------------------------------------

-- Hard-deleted; no timestamps. Duplicates of (product_id, warehouse_id,
-- project_flock_kandang_id) can exist and are merged by twinmerge, so there
-- is deliberately no unique index on that key.
CREATE TABLE product_warehouses (
    id                       bigserial PRIMARY KEY,
    product_id               bigint NOT NULL REFERENCES products (id),
    warehouse_id             bigint NOT NULL REFERENCES warehouses (id),
    project_flock_kandang_id bigint REFERENCES project_flock_kandangs (id),
    qty                      numeric(15,3) DEFAULT 0
);
CREATE INDEX idx_product_warehouses_warehouse_product ON product_warehouses (warehouse_id, product_id);
CREATE INDEX idx_product_warehouses_product_id ON product_warehouses (product_id);
CREATE INDEX idx_product_warehouses_pfk ON product_warehouses (project_flock_kandang_id);

-- The ledger: stock is the running balance of the product warehouse after the
-- line, lines ordered by (created_at, id). Never updated by the ERP, never
-- soft-deleted.
CREATE TABLE stock_logs (
    id                   bigserial PRIMARY KEY,
    product_warehouse_id bigint NOT NULL REFERENCES product_warehouses (id),
    created_by           bigint NOT NULL REFERENCES users (id),
    increase             numeric(15,3) DEFAULT 0,
    decrease             numeric(15,3) DEFAULT 0,
    stock                numeric(15,3) NOT NULL DEFAULT 0,
    loggable_type        varchar(50) NOT NULL,
    loggable_id          bigint NOT NULL,
    notes                text,
    created_at           timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idx_stock_logs_product_warehouse_id ON stock_logs (product_warehouse_id);
CREATE INDEX idx_stock_logs_created_by ON stock_logs (created_by);
CREATE INDEX idx_stock_logs_pw_created ON stock_logs (product_warehouse_id, created_at, id);

-- deleted_at of purchases is not managed by the data layer; readers filter it.
CREATE TABLE purchases (
    id          bigserial PRIMARY KEY,
    pr_number   text NOT NULL,
    po_number   text,
    po_date     timestamptz,
    supplier_id bigint NOT NULL REFERENCES suppliers (id),
    credit_term integer NOT NULL DEFAULT 0,
    due_date    timestamptz,
    notes       text,
    created_at  timestamptz NOT NULL DEFAULT now(),
    updated_at  timestamptz NOT NULL DEFAULT now(),
    deleted_at  timestamptz,
    created_by  bigint NOT NULL REFERENCES users (id)
);
CREATE INDEX idx_purchases_deleted_at ON purchases (deleted_at);

-- One product line of a purchase, received into a warehouse; a FIFO lot
-- (total_qty received, total_used consumed). No timestamps, no soft delete.
-- (purchase_id, product_id, warehouse_id) is treated as unique by the tools,
-- which check it before moving items; no index enforces it.
CREATE TABLE purchase_items (
    id                       bigserial PRIMARY KEY,
    purchase_id              bigint NOT NULL REFERENCES purchases (id),
    product_id               bigint NOT NULL REFERENCES products (id),
    warehouse_id             bigint NOT NULL REFERENCES warehouses (id),
    product_warehouse_id     bigint REFERENCES product_warehouses (id),
    project_flock_kandang_id bigint REFERENCES project_flock_kandangs (id),
    received_date            timestamptz,
    travel_number            text,
    travel_number_docs       text,
    vehicle_number           text,
    sub_qty                  numeric(15,3) NOT NULL,
    total_qty                numeric(15,3) DEFAULT 0,
    total_used               numeric(15,3) DEFAULT 0,
    price                    numeric(15,3) DEFAULT 0,
    total_price              numeric(15,3) DEFAULT 0,
    expense_nonstock_id      bigint REFERENCES expense_nonstocks (id)
);
CREATE INDEX idx_purchase_items_purchase_id ON purchase_items (purchase_id);
CREATE INDEX idx_purchase_items_warehouse_id ON purchase_items (warehouse_id);
CREATE INDEX idx_purchase_items_product_warehouse_id ON purchase_items (product_warehouse_id);

-- ---------------------------------------------------------------------------
-- Stock transfers between warehouses (explicit soft delete on the header,
-- its details and its deliveries)
-- ---------------------------------------------------------------------------

CREATE SEQUENCE stock_transfer_seq;

CREATE TABLE stock_transfers (
    id                bigserial PRIMARY KEY,
    movement_number   text NOT NULL,
    from_warehouse_id bigint REFERENCES warehouses (id),
    to_warehouse_id   bigint REFERENCES warehouses (id),
    transfer_date     timestamptz,
    reason            text,
    created_by        bigint REFERENCES users (id),
    created_at        timestamptz NOT NULL DEFAULT now(),
    updated_at        timestamptz NOT NULL DEFAULT now(),
    deleted_at        timestamptz
);
CREATE UNIQUE INDEX stock_transfers_movement_number_unique ON stock_transfers (movement_number);
CREATE INDEX idx_stock_transfers_deleted_at ON stock_transfers (deleted_at);
CREATE INDEX idx_stock_transfers_from_warehouse_id ON stock_transfers (from_warehouse_id);
CREATE INDEX idx_stock_transfers_to_warehouse_id ON stock_transfers (to_warehouse_id);

-- One product of a transfer: a FIFO consumer on the source product warehouse
-- (usage_qty, pending_qty) and a FIFO lot on the destination one (total_qty,
-- total_used).
CREATE TABLE stock_transfer_details (
    id                          bigserial PRIMARY KEY,
    stock_transfer_id           bigint REFERENCES stock_transfers (id),
    product_id                  bigint REFERENCES products (id),
    source_product_warehouse_id bigint REFERENCES product_warehouses (id),
    usage_qty                   numeric(15,3) DEFAULT 0,
    pending_qty                 numeric(15,3) DEFAULT 0,
    dest_product_warehouse_id   bigint REFERENCES product_warehouses (id),
    total_qty                   numeric(15,3) DEFAULT 0,
    total_used                  numeric(15,3) DEFAULT 0,
    expense_nonstock_id         bigint REFERENCES expense_nonstocks (id),
    created_at                  timestamptz NOT NULL DEFAULT now(),
    updated_at                  timestamptz NOT NULL DEFAULT now(),
    deleted_at                  timestamptz
);
CREATE INDEX idx_stock_transfer_details_stock_transfer_id ON stock_transfer_details (stock_transfer_id);
CREATE INDEX idx_stock_transfer_details_source_pw ON stock_transfer_details (source_product_warehouse_id);
CREATE INDEX idx_stock_transfer_details_dest_pw ON stock_transfer_details (dest_product_warehouse_id);
CREATE INDEX idx_stock_transfer_details_deleted_at ON stock_transfer_details (deleted_at);

CREATE TABLE stock_transfer_deliveries (
    id                  bigserial PRIMARY KEY,
    stock_transfer_id   bigint REFERENCES stock_transfers (id),
    supplier_id         bigint REFERENCES suppliers (id),
    vehicle_plate       text,
    driver_name         text,
    document_number     text,
    document_path       text,
    shipping_cost_item  numeric(15,3) DEFAULT 0,
    shipping_cost_total numeric(15,3) DEFAULT 0,
    created_at          timestamptz NOT NULL DEFAULT now(),
    updated_at          timestamptz NOT NULL DEFAULT now(),
    deleted_at          timestamptz
);
CREATE INDEX idx_stock_transfer_deliveries_stock_transfer_id ON stock_transfer_deliveries (stock_transfer_id);
CREATE INDEX idx_stock_transfer_deliveries_deleted_at ON stock_transfer_deliveries (deleted_at);

-- Physically deleted.
CREATE TABLE stock_transfer_delivery_items (
    id                         bigserial PRIMARY KEY,
    stock_transfer_delivery_id bigint REFERENCES stock_transfer_deliveries (id),
    stock_transfer_detail_id   bigint REFERENCES stock_transfer_details (id),
    quantity                   numeric(15,3) DEFAULT 0
);
CREATE INDEX idx_stock_transfer_delivery_items_delivery ON stock_transfer_delivery_items (stock_transfer_delivery_id);
CREATE INDEX idx_stock_transfer_delivery_items_detail ON stock_transfer_delivery_items (stock_transfer_detail_id);

-- Files attached to any record (documentable_type 'STOCK_TRANSFER', ...).
CREATE TABLE documents (
    id                bigserial PRIMARY KEY,
    documentable_type varchar(50) NOT NULL,
    documentable_id   bigint NOT NULL,
    name              text,
    path              text NOT NULL,
    mime_type         varchar(100),
    size_bytes        bigint,
    created_by        bigint REFERENCES users (id),
    created_at        timestamptz NOT NULL DEFAULT now(),
    updated_at        timestamptz NOT NULL DEFAULT now(),
    deleted_at        timestamptz
);
CREATE INDEX idx_documents_documentable ON documents (documentable_type, documentable_id);
CREATE INDEX idx_documents_deleted_at ON documents (deleted_at);

-- ---------------------------------------------------------------------------
-- Chick-ins and flock populations
-- ---------------------------------------------------------------------------

-- A chick-in consumes DOC stock (FIFO consumer).
CREATE TABLE project_chickins (
    id                       bigserial PRIMARY KEY,
    project_flock_kandang_id bigint NOT NULL
        REFERENCES project_flock_kandangs (id) ON UPDATE CASCADE ON DELETE CASCADE,
    chick_in_date            timestamptz NOT NULL,
    product_warehouse_id     bigint NOT NULL REFERENCES product_warehouses (id),
    usage_qty                numeric(15,3) NOT NULL,
    pending_usage_qty        numeric(15,3) DEFAULT 0,
    notes                    text,
    created_by               bigint NOT NULL REFERENCES users (id),
    created_at               timestamptz NOT NULL DEFAULT now(),
    updated_at               timestamptz NOT NULL DEFAULT now(),
    deleted_at               timestamptz
);
CREATE INDEX idx_project_chickins_pfk ON project_chickins (project_flock_kandang_id);
CREATE INDEX idx_project_chickins_product_warehouse_id ON project_chickins (product_warehouse_id);
CREATE INDEX idx_project_chickins_deleted_at ON project_chickins (deleted_at);

CREATE TABLE project_chickin_details (
    id                   bigserial PRIMARY KEY,
    project_chickin_id   bigint NOT NULL REFERENCES project_chickins (id),
    product_warehouse_id bigint REFERENCES product_warehouses (id),
    qty                  numeric(15,3) NOT NULL DEFAULT 0,
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now(),
    deleted_at           timestamptz
);
CREATE INDEX idx_project_chickin_details_chickin ON project_chickin_details (project_chickin_id);
CREATE INDEX idx_project_chickin_details_product_warehouse_id ON project_chickin_details (product_warehouse_id);
CREATE INDEX idx_project_chickin_details_deleted_at ON project_chickin_details (deleted_at);

-- The live flock booked from a chick-in (FIFO lot of the AYAM group).
CREATE TABLE project_flock_populations (
    id                   bigserial PRIMARY KEY,
    project_chickin_id   bigint NOT NULL REFERENCES project_chickins (id),
    product_warehouse_id bigint NOT NULL REFERENCES product_warehouses (id),
    total_qty            numeric(15,3) NOT NULL,
    total_used_qty       numeric(15,3) NOT NULL,
    notes                text,
    created_by           bigint NOT NULL REFERENCES users (id),
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now(),
    deleted_at           timestamptz
);
CREATE INDEX idx_project_flock_populations_chickin ON project_flock_populations (project_chickin_id);
CREATE INDEX idx_project_flock_populations_product_warehouse_id ON project_flock_populations (product_warehouse_id);
CREATE INDEX idx_project_flock_populations_deleted_at ON project_flock_populations (deleted_at);

-- ---------------------------------------------------------------------------
-- Daily recordings of a placement: feed and medicine used, eggs collected,
-- birds lost
-- ---------------------------------------------------------------------------

CREATE TABLE recordings (
    id                       bigserial PRIMARY KEY,
    project_flock_kandang_id bigint NOT NULL REFERENCES project_flock_kandangs (id),
    record_datetime          timestamptz,
    notes                    text,
    created_by               bigint REFERENCES users (id),
    created_at               timestamptz NOT NULL DEFAULT now(),
    updated_at               timestamptz NOT NULL DEFAULT now(),
    deleted_at               timestamptz
);
CREATE INDEX idx_recordings_pfk ON recordings (project_flock_kandang_id);
CREATE INDEX idx_recordings_deleted_at ON recordings (deleted_at);

-- Feed and medicine used by a recording (FIFO consumer).
CREATE TABLE recording_stocks (
    id                   bigserial PRIMARY KEY,
    recording_id         bigint NOT NULL REFERENCES recordings (id),
    product_warehouse_id bigint NOT NULL REFERENCES product_warehouses (id),
    usage_qty            numeric(15,3) NOT NULL DEFAULT 0,
    pending_qty          numeric(15,3) NOT NULL DEFAULT 0,
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now(),
    deleted_at           timestamptz
);
CREATE INDEX idx_recording_stocks_recording ON recording_stocks (recording_id);
CREATE INDEX idx_recording_stocks_product_warehouse_id ON recording_stocks (product_warehouse_id);
CREATE INDEX idx_recording_stocks_deleted_at ON recording_stocks (deleted_at);

-- Eggs collected by a recording (FIFO lot of the TELUR group).
CREATE TABLE recording_eggs (
    id                   bigserial PRIMARY KEY,
    recording_id         bigint NOT NULL REFERENCES recordings (id),
    product_warehouse_id bigint NOT NULL REFERENCES product_warehouses (id),
    qty                  numeric(15,3) NOT NULL DEFAULT 0,
    total_used           numeric(15,3) NOT NULL DEFAULT 0,
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now(),
    deleted_at           timestamptz
);
CREATE INDEX idx_recording_eggs_recording ON recording_eggs (recording_id);
CREATE INDEX idx_recording_eggs_product_warehouse_id ON recording_eggs (product_warehouse_id);
CREATE INDEX idx_recording_eggs_deleted_at ON recording_eggs (deleted_at);

-- Birds lost (dead, culled) by a recording (FIFO consumer of the AYAM group).
-- source_product_warehouse_id names the stock the birds came from; it carries
-- no foreign key (older rows point at product warehouses that were merged
-- away), and the maintenance tools rewrite it by name.
CREATE TABLE recording_depletions (
    id                          bigserial PRIMARY KEY,
    recording_id                bigint NOT NULL REFERENCES recordings (id),
    product_warehouse_id        bigint REFERENCES product_warehouses (id),
    source_product_warehouse_id bigint,
    usage_qty                   numeric(15,3) NOT NULL DEFAULT 0,
    pending_qty                 numeric(15,3) NOT NULL DEFAULT 0,
    qty                         numeric(15,3) NOT NULL DEFAULT 0,
    created_at                  timestamptz NOT NULL DEFAULT now(),
    updated_at                  timestamptz NOT NULL DEFAULT now(),
    deleted_at                  timestamptz
);
CREATE INDEX idx_recording_depletions_recording ON recording_depletions (recording_id);
CREATE INDEX idx_recording_depletions_product_warehouse_id ON recording_depletions (product_warehouse_id);
CREATE INDEX idx_recording_depletions_source_pw ON recording_depletions (source_product_warehouse_id);
CREATE INDEX idx_recording_depletions_deleted_at ON recording_depletions (deleted_at);

-- ---------------------------------------------------------------------------
-- Sales (marketing) and their deliveries
-- ---------------------------------------------------------------------------

CREATE TABLE marketing_products (
    id                   bigserial PRIMARY KEY,
    product_warehouse_id bigint REFERENCES product_warehouses (id),
    qty                  numeric(15,3) NOT NULL DEFAULT 0,
    price                numeric(15,3) NOT NULL DEFAULT 0,
    total_price          numeric(15,3) NOT NULL DEFAULT 0,
    notes                text,
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now(),
    deleted_at           timestamptz
);
CREATE INDEX idx_marketing_products_product_warehouse_id ON marketing_products (product_warehouse_id);
CREATE INDEX idx_marketing_products_deleted_at ON marketing_products (deleted_at);

-- Goods delivered to a buyer (FIFO consumer).
CREATE TABLE marketing_delivery_products (
    id                   bigserial PRIMARY KEY,
    marketing_product_id bigint REFERENCES marketing_products (id),
    product_warehouse_id bigint REFERENCES product_warehouses (id),
    usage_qty            numeric(15,3) NOT NULL DEFAULT 0,
    pending_qty          numeric(15,3) NOT NULL DEFAULT 0,
    delivery_date        timestamptz,
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now(),
    deleted_at           timestamptz
);
CREATE INDEX idx_marketing_delivery_products_mp ON marketing_delivery_products (marketing_product_id);
CREATE INDEX idx_marketing_delivery_products_product_warehouse_id ON marketing_delivery_products (product_warehouse_id);
CREATE INDEX idx_marketing_delivery_products_deleted_at ON marketing_delivery_products (deleted_at);

-- ---------------------------------------------------------------------------
-- Stock adjustments: one table for both directions, told apart by
-- function_code ('ADJUSTMENT_IN' rows are lots, 'ADJUSTMENT_OUT' rows are
-- consumers).
-- ---------------------------------------------------------------------------

CREATE TABLE adjustment_stocks (
    id                   bigserial PRIMARY KEY,
    product_warehouse_id bigint NOT NULL REFERENCES product_warehouses (id),
    function_code        text,
    total_qty            numeric(15,3) NOT NULL DEFAULT 0,
    total_used           numeric(15,3) NOT NULL DEFAULT 0,
    usage_qty            numeric(15,3) NOT NULL DEFAULT 0,
    pending_qty          numeric(15,3) NOT NULL DEFAULT 0,
    adjustment_date      timestamptz,
    notes                text,
    created_by           bigint REFERENCES users (id),
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now(),
    deleted_at           timestamptz
);
CREATE INDEX idx_adjustment_stocks_product_warehouse_id ON adjustment_stocks (product_warehouse_id);
CREATE INDEX idx_adjustment_stocks_deleted_at ON adjustment_stocks (deleted_at);

-- ---------------------------------------------------------------------------
-- Transfers of a flock from growing to laying houses
-- ---------------------------------------------------------------------------

-- The transfer consumes birds from source_product_warehouse_id (FIFO consumer).
CREATE TABLE laying_transfers (
    id                          bigserial PRIMARY KEY,
    source_product_warehouse_id bigint REFERENCES product_warehouses (id),
    usage_qty                   numeric(15,3) NOT NULL DEFAULT 0,
    pending_qty                 numeric(15,3) NOT NULL DEFAULT 0,
    transfer_date               timestamptz,
    notes                       text,
    created_by                  bigint REFERENCES users (id),
    created_at                  timestamptz NOT NULL DEFAULT now(),
    updated_at                  timestamptz NOT NULL DEFAULT now(),
    deleted_at                  timestamptz
);
CREATE INDEX idx_laying_transfers_source_pw ON laying_transfers (source_product_warehouse_id);
CREATE INDEX idx_laying_transfers_deleted_at ON laying_transfers (deleted_at);

CREATE TABLE laying_transfer_sources (
    id                   bigserial PRIMARY KEY,
    laying_transfer_id   bigint NOT NULL REFERENCES laying_transfers (id),
    product_warehouse_id bigint REFERENCES product_warehouses (id),
    qty                  numeric(15,3) NOT NULL DEFAULT 0,
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now(),
    deleted_at           timestamptz
);
CREATE INDEX idx_laying_transfer_sources_lt ON laying_transfer_sources (laying_transfer_id);
CREATE INDEX idx_laying_transfer_sources_product_warehouse_id ON laying_transfer_sources (product_warehouse_id);
CREATE INDEX idx_laying_transfer_sources_deleted_at ON laying_transfer_sources (deleted_at);

CREATE TABLE laying_transfer_targets (
    id                   bigserial PRIMARY KEY,
    laying_transfer_id   bigint NOT NULL REFERENCES laying_transfers (id),
    product_warehouse_id bigint REFERENCES product_warehouses (id),
    qty                  numeric(15,3) NOT NULL DEFAULT 0,
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now(),
    deleted_at           timestamptz
);
CREATE INDEX idx_laying_transfer_targets_lt ON laying_transfer_targets (laying_transfer_id);
CREATE INDEX idx_laying_transfer_targets_product_warehouse_id ON laying_transfer_targets (product_warehouse_id);
CREATE INDEX idx_laying_transfer_targets_deleted_at ON laying_transfer_targets (deleted_at);

-- ---------------------------------------------------------------------------
-- FIFO stock engine (version 2)
-- ---------------------------------------------------------------------------

-- One portion of a lot (stockable_type/stockable_id) consumed by one consumer
-- (usable_type/usable_id). The five columns engine_version, flag_group_code,
-- function_code, idempotency_key and allocation_purpose are the version-2
-- columns the engine checks for before it writes.
CREATE TABLE stock_allocations (
    id                   bigserial PRIMARY KEY,
    product_warehouse_id bigint NOT NULL REFERENCES product_warehouses (id),
    stockable_type       varchar(50) NOT NULL,
    stockable_id         bigint NOT NULL,
    usable_type          varchar(50) NOT NULL,
    usable_id            bigint NOT NULL,
    qty                  numeric(15,3) NOT NULL DEFAULT 0,
    status               varchar(20) NOT NULL DEFAULT 'ACTIVE',
    allocation_purpose   varchar(30) NOT NULL DEFAULT 'CONSUME',
    engine_version       varchar(10),
    flag_group_code      varchar(50),
    function_code        varchar(50),
    idempotency_key      text,
    note                 text,
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now(),
    released_at          timestamptz,
    deleted_at           timestamptz
);
CREATE INDEX idx_stock_allocations_usable ON stock_allocations (usable_type, usable_id, status);
CREATE INDEX idx_stock_allocations_stockable ON stock_allocations (stockable_type, stockable_id, status);
CREATE INDEX idx_stock_allocations_product_warehouse_id ON stock_allocations (product_warehouse_id);
CREATE INDEX idx_stock_allocations_deleted_at ON stock_allocations (deleted_at);

-- Flag groups: products whose flags are active members of a group share its
-- routes. Active groups in (priority, code) order are the default group list
-- of a recalculation.
CREATE TABLE fifo_stock_v2_flag_groups (
    code       varchar(50) PRIMARY KEY,
    name       varchar(100),
    priority   integer NOT NULL DEFAULT 0,
    is_active  boolean NOT NULL DEFAULT true,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE fifo_stock_v2_flag_members (
    id              bigserial PRIMARY KEY,
    flag_name       varchar(50) NOT NULL,
    flag_group_code varchar(50) NOT NULL,
    is_active       boolean NOT NULL DEFAULT true,
    created_at      timestamptz NOT NULL DEFAULT now(),
    updated_at      timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idx_fifo_stock_v2_flag_members_name ON fifo_stock_v2_flag_members (flag_name, flag_group_code);

-- Which tables hold lots (STOCKABLE) and consumers (USABLE) of a flag group,
-- and through which columns. Table and column names here are spliced into SQL
-- by the engine after an identifier check; scope_sql is an extra condition on
-- the source rows.
CREATE TABLE fifo_stock_v2_route_rules (
    id                    bigserial PRIMARY KEY,
    flag_group_code       varchar(50) NOT NULL,
    lane                  varchar(20) NOT NULL,
    function_code         varchar(50) NOT NULL,
    source_table          varchar(100) NOT NULL,
    source_id_column      varchar(100) NOT NULL DEFAULT 'id',
    product_warehouse_col varchar(100) NOT NULL,
    quantity_col          varchar(100) NOT NULL,
    used_quantity_col     varchar(100),
    pending_quantity_col  varchar(100),
    scope_sql             text,
    legacy_type_key       varchar(50) NOT NULL,
    allow_pending_default boolean NOT NULL DEFAULT false,
    is_active             boolean NOT NULL DEFAULT true,
    created_at            timestamptz NOT NULL DEFAULT now(),
    updated_at            timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idx_fifo_stock_v2_route_rules_lookup
    ON fifo_stock_v2_route_rules (flag_group_code, lane, is_active);

-- How rows of a source table are dated and ordered in a lane.
CREATE TABLE fifo_stock_v2_traits (
    id                   bigserial PRIMARY KEY,
    source_table         varchar(100) NOT NULL,
    lane                 varchar(20) NOT NULL,
    date_table           varchar(100),
    date_join_left_col   varchar(100),
    date_join_right_col  varchar(100),
    date_column          varchar(100) NOT NULL,
    fallback_date_column varchar(100),
    sort_priority        integer NOT NULL DEFAULT 0,
    id_column            varchar(100) NOT NULL DEFAULT 'id',
    is_active            boolean NOT NULL DEFAULT true,
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idx_fifo_stock_v2_traits_lookup ON fifo_stock_v2_traits (lane, source_table);

-- Whether a consumer may run into pending (negative) stock. NULL group or
-- function code matches every value.
CREATE TABLE fifo_stock_v2_overconsume_rules (
    id                bigserial PRIMARY KEY,
    lane              varchar(20) NOT NULL,
    flag_group_code   varchar(50),
    function_code     varchar(50),
    allow_overconsume boolean NOT NULL DEFAULT false,
    priority          integer NOT NULL DEFAULT 0,
    is_active         boolean NOT NULL DEFAULT true,
    created_at        timestamptz NOT NULL DEFAULT now(),
    updated_at        timestamptz NOT NULL DEFAULT now()
);

-- Idempotency log of the engine's writing operations. product_warehouse_id is
-- 0 for a recalculation, hence no foreign key.
CREATE TABLE fifo_stock_v2_operation_log (
    id                   bigserial PRIMARY KEY,
    idempotency_key      text NOT NULL,
    operation            varchar(20) NOT NULL,
    product_warehouse_id bigint NOT NULL DEFAULT 0,
    flag_group_code      varchar(50) NOT NULL,
    usable_type          varchar(50),
    usable_id            bigint,
    request_hash         text NOT NULL,
    status               varchar(20) NOT NULL,
    result_payload       jsonb,
    error_text           text,
    created_at           timestamptz NOT NULL DEFAULT now(),
    finished_at          timestamptz,
    CONSTRAINT fifo_stock_v2_operation_log_key_op_unique UNIQUE (idempotency_key, operation)
);
CREATE INDEX idx_fifo_stock_v2_operation_log_pw ON fifo_stock_v2_operation_log (product_warehouse_id);

-- In-flight work of the engine per product warehouse. The maintenance tools
-- refuse to touch a product warehouse that has rows here.
CREATE TABLE fifo_stock_v2_reflow_checkpoints (
    id                   bigserial PRIMARY KEY,
    product_warehouse_id bigint NOT NULL,
    flag_group_code      varchar(50),
    status               varchar(20) NOT NULL DEFAULT 'RUNNING',
    last_sort_at         timestamptz,
    last_source_table    varchar(100),
    last_source_id       bigint,
    created_at           timestamptz NOT NULL DEFAULT now(),
    updated_at           timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idx_fifo_stock_v2_reflow_checkpoints_pw ON fifo_stock_v2_reflow_checkpoints (product_warehouse_id);

CREATE TABLE fifo_stock_v2_shadow_allocations (
    id                   bigserial PRIMARY KEY,
    product_warehouse_id bigint NOT NULL,
    flag_group_code      varchar(50),
    stockable_type       varchar(50),
    stockable_id         bigint,
    usable_type          varchar(50),
    usable_id            bigint,
    qty                  numeric(15,3) NOT NULL DEFAULT 0,
    status               varchar(20) NOT NULL DEFAULT 'PENDING',
    created_at           timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX idx_fifo_stock_v2_shadow_allocations_pw ON fifo_stock_v2_shadow_allocations (product_warehouse_id);

COMMIT;
