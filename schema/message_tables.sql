-- The four message tables with every column the tool reads and writes, as the tests, the demo
-- and the benchmark create them. The tool creates no table: both databases must hold these
-- columns before a run. A column is NOT NULL exactly where the tool needs a value: a NULL read
-- there ends the run. created_at's default is spelled out only so that no server gives the
-- column an implicit ON UPDATE CURRENT_TIMESTAMP; the tool always writes the source's value.

CREATE TABLE IF NOT EXISTS m_stream_messages (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  uid BIGINT UNSIGNED NOT NULL,
  project_id BIGINT UNSIGNED NOT NULL,
  sender_id VARCHAR(64) NULL,
  sender_agent_type VARCHAR(64) NULL,
  type VARCHAR(32) NOT NULL,
  message_timestamp DATETIME(6) NOT NULL,
  agent_gen_message_id VARCHAR(64) NULL,
  content LONGTEXT NOT NULL,
  formatted_content LONGTEXT NOT NULL,
  task_id VARCHAR(64) NULL,
  task_status VARCHAR(32) NULL,
  turn_id BIGINT NULL,
  agent_message_id VARCHAR(64) NULL,
  source VARCHAR(64) NOT NULL,
  metadata TEXT NULL,
  received_at DATETIME NOT NULL,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `show` TINYINT NOT NULL,
  KEY idx_project (project_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE TABLE IF NOT EXISTS m_stream_contents (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  main_message_id BIGINT UNSIGNED NOT NULL,
  agent_gen_message_id VARCHAR(64) NULL,
  type VARCHAR(32) NOT NULL,
  content LONGTEXT NOT NULL,
  formatted_content LONGTEXT NOT NULL,
  metadata TEXT NULL,
  message_timestamp DATETIME(6) NOT NULL,
  `show` TINYINT NOT NULL,
  received_at DATETIME NOT NULL,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY idx_main (main_message_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE TABLE IF NOT EXISTS m_context_messages (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  main_message_id BIGINT UNSIGNED NOT NULL,
  ownership VARCHAR(32) NOT NULL,
  uid BIGINT UNSIGNED NOT NULL,
  project_id BIGINT UNSIGNED NOT NULL,
  turn_id BIGINT NULL,
  agent_message_id VARCHAR(64) NULL,
  sender_id VARCHAR(64) NULL,
  sender_agent_type VARCHAR(64) NULL,
  type VARCHAR(32) NOT NULL,
  source VARCHAR(64) NOT NULL,
  content LONGTEXT NULL,
  formatted_content LONGTEXT NULL,
  metadata TEXT NULL,
  message_timestamp DATETIME(6) NOT NULL,
  agent_gen_message_id VARCHAR(64) NULL,
  `show` TINYINT NOT NULL,
  received_at DATETIME NOT NULL,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY idx_project (project_id),
  KEY idx_main (main_message_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE TABLE IF NOT EXISTS m_task_messages (
  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  main_message_id BIGINT UNSIGNED NOT NULL,
  uid BIGINT UNSIGNED NOT NULL,
  project_id BIGINT UNSIGNED NOT NULL,
  sender_id VARCHAR(64) NULL,
  sender_agent_type VARCHAR(64) NULL,
  type VARCHAR(32) NOT NULL,
  message_timestamp DATETIME(6) NOT NULL,
  agent_gen_message_id VARCHAR(64) NULL,
  content LONGTEXT NOT NULL,
  formatted_content LONGTEXT NOT NULL,
  task_status VARCHAR(32) NULL,
  turn_id BIGINT NULL,
  agent_message_id VARCHAR(64) NULL,
  source VARCHAR(64) NULL,
  metadata TEXT NULL,
  `show` TINYINT NOT NULL,
  received_at DATETIME NOT NULL,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY idx_project (project_id),
  KEY idx_main (main_message_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
