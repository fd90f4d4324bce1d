-- The four message tables with every column the tool reads and writes, as the tests, the demo
-- and the benchmark create them. The tool creates no table: both databases must hold these
-- columns before a run.

CREATE TABLE IF NOT EXISTS m_stream_messages (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  uid BIGINT UNSIGNED NULL,
  project_id BIGINT UNSIGNED NULL,
  sender_id VARCHAR(64) NULL,
  sender_agent_type VARCHAR(64) NULL,
  type VARCHAR(32) NULL,
  message_timestamp DATETIME(6) NULL,
  agent_gen_message_id VARCHAR(64) NULL,
  content LONGTEXT NULL,
  formatted_content LONGTEXT NULL,
  task_id VARCHAR(64) NULL,
  task_status VARCHAR(32) NULL,
  turn_id BIGINT NULL,
  agent_message_id VARCHAR(64) NULL,
  source VARCHAR(64) NULL,
  metadata TEXT NULL,
  received_at DATETIME NULL,
  created_at TIMESTAMP NULL DEFAULT NULL,
  `show` TINYINT NULL,
  KEY idx_project (project_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE TABLE IF NOT EXISTS m_stream_contents (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  main_message_id BIGINT UNSIGNED NULL,
  agent_gen_message_id VARCHAR(64) NULL,
  type VARCHAR(32) NULL,
  content LONGTEXT NULL,
  formatted_content LONGTEXT NULL,
  metadata TEXT NULL,
  message_timestamp DATETIME(6) NULL,
  `show` TINYINT NULL,
  received_at DATETIME NULL,
  created_at TIMESTAMP NULL DEFAULT NULL,
  KEY idx_main (main_message_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE TABLE IF NOT EXISTS m_context_messages (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  main_message_id BIGINT UNSIGNED NULL,
  ownership VARCHAR(32) NULL,
  uid BIGINT UNSIGNED NULL,
  project_id BIGINT UNSIGNED NULL,
  turn_id BIGINT NULL,
  agent_message_id VARCHAR(64) NULL,
  sender_id VARCHAR(64) NULL,
  sender_agent_type VARCHAR(64) NULL,
  type VARCHAR(32) NULL,
  source VARCHAR(64) NULL,
  content LONGTEXT NULL,
  formatted_content LONGTEXT NULL,
  metadata TEXT NULL,
  message_timestamp DATETIME(6) NULL,
  agent_gen_message_id VARCHAR(64) NULL,
  `show` TINYINT NULL,
  received_at DATETIME NULL,
  created_at TIMESTAMP NULL DEFAULT NULL,
  KEY idx_project (project_id),
  KEY idx_main (main_message_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE TABLE IF NOT EXISTS m_task_messages (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  main_message_id BIGINT UNSIGNED NULL,
  uid BIGINT UNSIGNED NULL,
  project_id BIGINT UNSIGNED NULL,
  sender_id VARCHAR(64) NULL,
  sender_agent_type VARCHAR(64) NULL,
  type VARCHAR(32) NULL,
  message_timestamp DATETIME(6) NULL,
  agent_gen_message_id VARCHAR(64) NULL,
  content LONGTEXT NULL,
  formatted_content LONGTEXT NULL,
  task_status VARCHAR(32) NULL,
  turn_id BIGINT NULL,
  agent_message_id VARCHAR(64) NULL,
  source VARCHAR(64) NULL,
  metadata TEXT NULL,
  `show` TINYINT NULL,
  received_at DATETIME NULL,
  created_at TIMESTAMP NULL DEFAULT NULL,
  KEY idx_project (project_id),
  KEY idx_main (main_message_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
